// The office's commission on a deal: a rate or an amount, the base, a rent's months and
// start, or no commission; optionally a payment recorded with it, and a settlement when
// the new fee falls below what was already received. The core decides; the figures
// here only show beforehand what it will arrive at.

import { useRef, useState } from 'react';
import { backend, commissionAboveBaseWarning, commissionBaseText, datePlaceholder, effectiveFeeRule, formatDate, formatThousandths, normalizeAmountText, normalizeDateText, parseAmount, pendingRate, rentPeriodText, today } from '../../../lib';
import {
  Alert,
  Amount,
  Button,
  CheckLine,
  CommissionAmount,
  Dialog,
  TextAreaField,
  TextField,
  errorText,
  focusFirstInvalid,
  useCloseGuard,
  useCurrencyUnit,
} from '../../../controls';
import { MoneyInput } from '../../../controls/MoneyInput';
import { commissionFigures, commissionPayload, initialCommissionValues, paymentNow, rentPeriodMonths, type CommissionField, type CommissionValues, type FinanceDeal } from './financeMath';

export interface CommissionDialogProps {
  deal: FinanceDeal;
  collectAll?: boolean;
  onClose: () => void;
  onSaved: () => void;
  onFailed: () => void;
}

const CHECK_FIELD = 'راجع الحقل المحدد.';
const MONTHS_MISSING = 'أدخل مدة السعي بالأشهر.';
const ACK_MISSING = 'أكد تعديل الاتفاق قبل الحفظ.';

export function CommissionDialog({ deal, collectAll = false, onClose, onSaved, onFailed }: CommissionDialogProps) {
  const unit = useCurrencyUnit();
  const [v, setV] = useState<CommissionValues>(() => initialCommissionValues(deal, collectAll));
  const [dirty, setDirty] = useState(false);
  const [attempted, setAttempted] = useState(false);
  const [boxError, setBoxError] = useState('');
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const { requestClose, confirmation } = useCloseGuard(dirty, onClose);

  const rent = deal.type === 'rent';
  const needsBase = deal.type === 'swap' || deal.type === 'mortgage';
  const rule = effectiveFeeRule(deal);
  const pending = deal.commissionPending === true;
  const figures = commissionFigures(deal, v);
  const monthsEmpty = rent && normalizeAmountText(v.months) === '';
  // "بدون سعي" on a deal with receipts is a settlement too: the whole net received is owed back.
  const settlementDue = figures.settlement > 0n;
  const visible = (field: CommissionField | null): boolean =>
    field === 'base' ? needsBase : field === 'start' ? rent : field === 'rate' || field === 'amount' ? !v.noCommission : false;
  const showErrors = attempted && !monthsEmpty;
  const fieldError = (field: CommissionField) => (showErrors && figures.field === field && visible(field) ? figures.error : undefined);

  const change = (patch: Partial<CommissionValues>) => {
    setV((old) => ({ ...old, acknowledge: false, ...patch }));
    setDirty(true);
    if (boxError === CHECK_FIELD) setBoxError('');
  };

  const save = async () => {
    if (savingRef.current) return;
    setAttempted(true);
    if (monthsEmpty) {
      focusFirstInvalid();
      return;
    }
    if (figures.error || (settlementDue && !v.acknowledge)) {
      setBoxError(figures.error && !visible(figures.field) ? figures.error : CHECK_FIELD);
      focusFirstInvalid();
      return;
    }
    let input: Record<string, unknown>;
    try {
      input = commissionPayload(deal, v, figures);
    } catch (failure) {
      setBoxError(errorText(failure));
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setBoxError('');
    try {
      await backend.updateCommission(deal.id, input);
      onSaved();
    } catch (failure) {
      setBoxError(errorText(failure));
      onFailed();
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const rate = pendingRate(deal);
  const dealBase = parseAmount(commissionBaseText(deal));
  const missing =
    rent && (deal.months ?? 0) < 1 ? 'مدة السعي بالأشهر' : needsBase && !(dealBase.ok && dealBase.value > 0n) ? 'مبلغ الأساس لحساب السعي' : '';
  const lead = !pending
    ? null
    : rate === ''
      ? 'لم تُسجَّل نسبة للمكتب على هذا العقار. اكتب النسبة أو المبلغ المتفق عليه، أو اختر «بدون سعي».'
      : missing
        ? `النسبة المسجلة جاهزة للمراجعة. اكتب ${missing}، ثم اختر حالة القبض واحفظ.`
        : 'النسبة المسجلة جاهزة للمراجعة؛ لا داعي لتغييرها إن كان الاتفاق صحيحاً. اختر حالة القبض ثم احفظ.';

  // The side not typed shows the computed value.
  const shownRate = v.noCommission ? '0' : v.mode === 'rate' ? v.value : figures.error ? '' : figures.rate;
  const shownAmount = v.noCommission ? '0' : v.mode === 'amount' ? v.value : figures.error ? '' : figures.monthly;
  // The monthly commission against the rent of one payment period, not of the commission's months.
  const warning = commissionAboveBaseWarning(deal.type ?? '', v.mode, shownAmount, v.base, rentPeriodMonths(deal));
  const period = rent && figures.monthly ? rentPeriodText(normalizeDateText(v.start), Number(normalizeAmountText(v.months)), deal.returnedOn, rule) : null;
  // What a full collection records: the new fee minus the net received, not below zero.
  const owed = figures.settlement < 0n ? -figures.settlement : 0n;
  const history = deal.commissionHistory ?? [];

  return (
    <>
      <Dialog title="ضبط سعي المكتب" wide onClose={requestClose} busy={saving}>
        <p className="dialog-subject">{deal.title} · هذه المعلومات خاصة بالمكتب.</p>
        {lead && <p className="dialog-lead">{lead}</p>}
        <div className="fields-grid">
          {needsBase && (
            <MoneyInput
              label={`مبلغ الأساس لحساب السعي (${unit})`}
              value={v.base}
              onChange={(base) => change({ base })}
              error={fieldError('base')}
              hint={deal.type === 'swap' ? 'حدده باتفاق المكتب؛ لا يُحسب تلقائياً من فارق البدل أو قيمة العقار.' : undefined}
            />
          )}
          <TextField
            label="نسبة المكتب (%)"
            inputMode="decimal"
            dir="ltr"
            value={shownRate}
            disabled={v.noCommission}
            onChange={(e) => change({ mode: 'rate', value: e.target.value })}
            error={fieldError('rate')}
          />
          <MoneyInput
            label={`${rent ? 'السعي الشهري' : 'مبلغ السعي'} (${unit})`}
            value={shownAmount}
            disabled={v.noCommission}
            onChange={(value) => change({ mode: 'amount', value })}
            error={fieldError('amount')}
          />
          {rent && (
            <>
              <TextField
                label={rule === 2 ? 'مدة السعي بالأشهر' : 'مدة السعي بالأشهر التقويمية'}
                required
                inputMode="numeric"
                value={v.months}
                onChange={(e) => change({ months: normalizeAmountText(e.target.value) })}
                error={attempted && monthsEmpty ? MONTHS_MISSING : undefined}
                hint="من شهر إلى 120 شهراً."
              />
              <TextField
                label="بداية احتساب السعي"
                dir="ltr"
                value={v.start}
                onChange={(e) => change({ start: e.target.value })}
                error={fieldError('start')}
                hint={datePlaceholder}
              />
            </>
          )}
        </div>
        {warning && <p className="finance-note warning">{warning}</p>}
        <CheckLine checked={v.noCommission} onChange={(noCommission) => change({ noCommission, collection: noCommission ? 'none' : v.collection })}>
          بدون سعي: لم يأخذ المكتب سعياً على هذه الصفقة (يُحفظ في السجل)
        </CheckLine>
        {settlementDue ? (
          <div className="note-banner">
            <p>
              بعد التصحيح يصبح واجب الإرجاع <Amount value={figures.settlement} />. المقبوض يبقى كما هو حتى تسجيل الرد الفعلي من الحسابات.
            </p>
            <CheckLine
              checked={v.acknowledge}
              onChange={(acknowledge) => {
                setV((old) => ({ ...old, acknowledge }));
                if (boxError === CHECK_FIELD) setBoxError('');
              }}
              error={attempted && !v.acknowledge ? ACK_MISSING : undefined}
            >
              أؤكد تعديل الاتفاق وإنشاء تسوية بالفرق
            </CheckLine>
          </div>
        ) : (
          !v.noCommission && (
            <fieldset className="choice-group">
              <legend>حالة القبض الآن</legend>
              {(
                [
                  ['none', 'حفظ الاتفاق فقط؛ دون دفعة جديدة'],
                  ['full', 'قُبض السعي كاملاً (أو كامل المتبقي)'],
                  ['partial', 'قُبض جزء من السعي'],
                ] as const
              ).map(([key, label]) => (
                <label key={key} className="check-line">
                  <input type="radio" name="collection" checked={v.collection === key} onChange={() => change({ collection: key })} />
                  {label}
                </label>
              ))}
              {v.collection === 'partial' && <MoneyInput label={`المبلغ المستلم الآن (${unit})`} value={v.paid} onChange={(paid) => change({ paid })} />}
              {v.collection !== 'none' && (
                <TextField
                  label="تاريخ القبض"
                  dir="ltr"
                  value={v.paidOn}
                  onChange={(e) => change({ paidOn: e.target.value })}
                  hint={`${datePlaceholder}. اليوم افتراضياً؛ يمكن تسجيل قبض سابق حتى سنة.`}
                />
              )}
              {v.collection === 'full' && !figures.error && paymentNow(v, figures) && (
                <p className="finance-note">
                  سيُسجّل قبض <Amount value={owed} /> بتاريخ {formatDate(v.paidOn.trim() ? normalizeDateText(v.paidOn) : today())} عند الحفظ.
                </p>
              )}
            </fieldset>
          )
        )}
        {deal.returned === true && deal.returnedOn && (
          <p className="finance-note">العقار معاد للمعروض بتاريخ {formatDate(deal.returnedOn)}؛ يتوقف حساب الإيجار عند هذا التاريخ.</p>
        )}
        <div className="calculation-summary">
          <span>إجمالي سعي المكتب</span>
          <strong>{figures.fee === null ? '—' : <Amount value={formatThousandths(figures.fee)} />}</strong>
          {rent && figures.monthly && (
            <span>
              <CommissionAmount monthly={figures.monthly} rule={rule} /> للشهر الكامل
            </span>
          )}
          {period && (
            <small className="rental-period">
              {period.text}
              {period.short && <span className="rental-period-note">{period.short}</span>}
            </small>
          )}
        </div>
        <TextAreaField label="سبب الحفظ أو التعديل" value={v.reason} onChange={(reason) => change({ reason })} hint="يُحفظ السبب مع القيم السابقة للرجوع إليها." />
        {boxError && <Alert>{boxError}</Alert>}
        <div className="form-actions">
          <Button tone="ghost" onClick={requestClose} disabled={saving}>
            تراجع
          </Button>
          <Button tone="primary" busy={saving} onClick={() => void save()}>
            حفظ السعي
          </Button>
        </div>
        {history.length > 0 && (
          <details>
            <summary>سجل التعديلات السابقة ({history.length})</summary>
            <ul>
              {history.map((entry, i) => (
                <li key={i}>
                  {entry.reason} · السعي السابق <Amount value={entry.fee} /> · {formatDate(entry.at)}
                </li>
              ))}
            </ul>
          </details>
        )}
      </Dialog>
      {confirmation}
    </>
  );
}
