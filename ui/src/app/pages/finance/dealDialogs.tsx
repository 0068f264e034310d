// The finance page's own dialogs on one deal: its payments with the receipt list, a
// refund actually paid back, returning the property to the listings, and the question
// whether to reopen the buyer's ended request afterwards. Each keeps its values while
// the core refuses, and shows the refusal inside.

import { useRef, useState } from 'react';
import {
  datePlaceholder,
  dealTotals,
  formatDate,
  formatThousandths,
  receiptAmount,
  today,
} from '../../../lib';
import type { ClientRequest } from '../../../lib';
import {
  Alert,
  Amount,
  Button,
  CheckLine,
  Dialog,
  Pager,
  SelectField,
  TextAreaField,
  TextField,
  errorText,
  focusFirstInvalid,
  useCurrencyUnit,
} from '../../../controls';
import { MoneyInput } from '../../../controls/MoneyInput';
import { amountOrZero, relistFigures, type Disposition, type FinanceDeal, type RelistKind } from './financeMath';

export const EMPTY_AMOUNT = 'أدخل مبلغاً أكبر من صفر.';
const RECEIPTS_PER_PAGE = 10;

// ---- payments -------------------------------------------------------------------------

export interface PaymentsDialogProps {
  deal: FinanceDeal;
  error: string;
  busy: boolean;
  onPrint: (receiptId: string) => void;
  onCorrect: (receiptId: string) => void;
  /** Records a payment of `amount` (whole units as typed) on the date text. */
  onSave: (amount: string, dateText: string) => void;
  onClose: () => void;
}

export function PaymentsDialog({ deal, error, busy, onPrint, onCorrect, onSave, onClose }: PaymentsDialogProps) {
  const unit = useCurrencyUnit();
  const [page, setPage] = useState(1);
  const [amount, setAmount] = useState('');
  const [date, setDate] = useState(() => formatDate(today()));
  const totals = dealTotals(deal);
  const fee = amountOrZero(deal.fee);
  const left = fee - totals.net > 0n ? fee - totals.net : 0n;
  const cancelled = deal.cancelled === true;
  const receipts = deal.receipts ?? [];
  const shown = receipts.slice((page - 1) * RECEIPTS_PER_PAGE, page * RECEIPTS_PER_PAGE);
  const refunds = deal.refunds ?? [];
  return (
    <Dialog title="دفعات سعي المكتب" wide onClose={onClose} busy={busy}>
      <p className="dialog-subject">{deal.title}</p>
      <p>
        المتبقي: <Amount value={left} />
      </p>
      {receipts.length === 0 ? (
        <p className="finance-note">لم تُسجل دفعات بعد.</p>
      ) : (
        <>
          <div className="receipt-head" aria-hidden="true">
            <span>التاريخ</span>
            <span>المبلغ</span>
            <span />
            <span />
          </div>
          <ul className="receipt-list">
            {shown.map((receipt) => (
              <li key={receipt.id}>
                <span>{formatDate(receipt.date)}</span>
                <span>
                  <Amount value={receiptAmount(receipt)} />
                </span>
                <Button tone="compact" onClick={() => onPrint(receipt.id)}>
                  طباعة الوصل
                </Button>
                <Button tone="compact" onClick={() => onCorrect(receipt.id)}>
                  تصحيح الدفعة
                </Button>
                {(receipt.corrections?.length ?? 0) > 0 && (
                  <details>
                    <summary>سجل التصحيح ({receipt.corrections!.length})</summary>
                    <p>
                      المبلغ الأصلي: <Amount value={receipt.amount} />
                    </p>
                    <ul>
                      {receipt.corrections!.map((c, i) => (
                        <li key={i}>
                          <Amount value={c.previous ?? receipt.amount} /> ← <Amount value={c.amount} /> · {c.reason} · {formatDate(c.at)}
                        </li>
                      ))}
                    </ul>
                  </details>
                )}
              </li>
            ))}
          </ul>
          <Pager page={page} total={receipts.length} size={RECEIPTS_PER_PAGE} onChange={setPage} />
        </>
      )}
      <MoneyInput
        label={`مبلغ الدفعة (${unit})`}
        value={amount}
        onChange={setAmount}
        hint="يمكن تسجيل دفعة جزئية أو قبض عدة أشهر مقدماً."
      />
      <TextField
        label="تاريخ القبض"
        dir="ltr"
        value={date}
        placeholder={formatDate(today())}
        onChange={(e) => setDate(e.target.value)}
        hint={`${datePlaceholder}. اليوم افتراضياً؛ يمكن تسجيل قبض سابق حتى سنة، لا تاريخ في المستقبل.`}
      />
      {left > 0n && !cancelled && (
        <Button tone="ghost" onClick={() => setAmount(formatThousandths(left))}>
          كامل المتبقي
        </Button>
      )}
      {refunds.length > 0 && (
        <details>
          <summary>سجل المبالغ المردودة ({refunds.length})</summary>
          <ul>
            {refunds.map((r) => (
              <li key={r.id}>
                {formatDate(r.date)} · <Amount value={r.amount} /> · {r.reason}
              </li>
            ))}
          </ul>
        </details>
      )}
      {error && <Alert>{error}</Alert>}
      <div className="form-actions">
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          إغلاق
        </Button>
        <Button tone="primary" busy={busy} disabled={cancelled || left === 0n} onClick={() => onSave(amount, date)}>
          تسجيل الدفعة
        </Button>
      </div>
    </Dialog>
  );
}

// ---- refund ----------------------------------------------------------------------------

export interface RefundDialogProps {
  deal: FinanceDeal;
  error: string;
  busy: boolean;
  onSave: (amount: string, reason: string) => void;
  onClose: () => void;
}

export function RefundDialog({ deal, error, busy, onSave, onClose }: RefundDialogProps) {
  const unit = useCurrencyUnit();
  const [amount, setAmount] = useState('');
  const [reason, setReason] = useState('');
  const [errors, setErrors] = useState<{ amount?: string; reason?: string }>({});
  const due = dealTotals(deal).refundDue;
  const confirm = () => {
    const next = { amount: amount === '' ? EMPTY_AMOUNT : undefined, reason: reason.trim() === '' ? 'اكتب سبب الإرجاع وتفاصيله.' : undefined };
    setErrors(next);
    if (next.amount || next.reason) {
      focusFirstInvalid();
      return;
    }
    onSave(amount, reason);
  };
  return (
    <Dialog title="تسجيل إرجاع مبلغ فعلي" onClose={onClose} busy={busy}>
      <p className="dialog-subject">{deal.title}</p>
      <p className="dialog-lead">
        واجب الإرجاع: <Amount value={due} />. سجّل المبلغ فقط بعد تسليمه فعلياً؛ سيُنقص من صافي المقبوض بتاريخ اليوم.
      </p>
      <MoneyInput
        label={`المبلغ المردود الآن (${unit})`}
        value={amount}
        onChange={(next) => {
          setAmount(next);
          setErrors((e) => ({ ...e, amount: undefined }));
        }}
        error={errors.amount}
      />
      <Button tone="ghost" onClick={() => setAmount(formatThousandths(due))}>
        إرجاع كامل المبلغ الواجب
      </Button>
      <TextAreaField
        label="سبب وتفاصيل الإرجاع"
        value={reason}
        onChange={(next) => {
          setReason(next);
          setErrors((e) => ({ ...e, reason: undefined }));
        }}
        error={errors.reason}
      />
      {error && <Alert>{error}</Alert>}
      <div className="form-actions">
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          تراجع
        </Button>
        <Button tone="primary" busy={busy} onClick={confirm}>
          تأكيد تسجيل الإرجاع الفعلي
        </Button>
      </div>
    </Dialog>
  );
}

// ---- relist ----------------------------------------------------------------------------

export interface RelistChoice {
  reason: string;
  date: string;
  kind: 'cancelled' | 'available';
  disposition: '' | 'keep' | 'refund';
  /** The user chose to edit the owner and price afterwards. */
  thenEdit: boolean;
}

export interface RelistDialogProps {
  deal: FinanceDeal;
  /** The property's current asking price, once known. */
  askingPrice: string | null;
  canEdit: boolean;
  error: string;
  busy: boolean;
  onSave: (choice: RelistChoice) => void;
  onClose: () => void;
}

const KIND_OPTIONS = [
  ['cancelled', 'إلغاء الصفقة بسبب تراجع أو عدم إتمامها'],
  ['available', 'العقار متاح مجدداً بعد صفقة صحيحة'],
] as const;
const DISPOSITION_OPTIONS = [
  ['keep', 'يبقى المقبوض للمكتب'],
  ['refund', 'يجب إرجاع المقبوض'],
] as const;
export const FIELDS_INCOMPLETE = 'أكمل الحقول المحددة.';

export function RelistDialog({ deal, askingPrice, canEdit, error, busy, onSave, onClose }: RelistDialogProps) {
  const [kind, setKind] = useState<RelistKind>('');
  const [disposition, setDisposition] = useState<Disposition>('');
  const [date, setDate] = useState(() => formatDate(today()));
  const [reason, setReason] = useState('');
  const [acknowledged, setAcknowledged] = useState(false);
  const [errors, setErrors] = useState<Record<string, string | undefined>>({});
  const [formError, setFormError] = useState('');
  const figures = relistFigures(deal, kind, disposition, date);
  const sold = deal.type === 'sale' || deal.type === 'swap';
  const clear = (key: string) => setErrors((e) => ({ ...e, [key]: undefined }));

  const confirm = (thenEdit: boolean) => {
    const next = {
      kind: kind === '' ? 'اختر نوع الإعادة.' : undefined,
      disposition: kind === 'cancelled' && disposition === '' ? 'اختر مصير السعي المقبوض.' : undefined,
      reason: reason.trim() === '' ? 'اكتب سبب الإعادة.' : undefined,
      acknowledged: acknowledged ? undefined : 'أكد مراجعة المقبوض والمتبقي قبل الإعادة.',
    };
    setErrors(next);
    if (Object.values(next).some(Boolean)) {
      setFormError(FIELDS_INCOMPLETE);
      focusFirstInvalid();
      return;
    }
    setFormError('');
    onSave({ reason, date: figures.date, kind: kind as 'cancelled' | 'available', disposition: kind === 'available' ? '' : disposition, thenEdit });
  };

  const blocked = figures.error !== '';
  return (
    <Dialog title="إعادة العقار للمعروض" wide onClose={onClose} busy={busy}>
      <p className="dialog-subject">{deal.title}</p>
      <SelectField
        label="نوع الإعادة"
        value={kind}
        options={KIND_OPTIONS}
        onChange={(next) => {
          setKind(next as RelistKind);
          setAcknowledged(false);
          clear('kind');
        }}
        error={errors.kind}
      />
      {kind === 'cancelled' && (
        <>
          <SelectField
            label="مصير السعي المقبوض"
            value={disposition}
            options={DISPOSITION_OPTIONS}
            onChange={(next) => {
              setDisposition(next as Disposition);
              setAcknowledged(false);
              clear('disposition');
            }}
            error={errors.disposition}
          />
          <div className="note-banner">
            <p>
              هذه العملية تلغي الصفقة وكل سعي لم يُقبض منها. المقبوض الحالي <Amount value={figures.net} />
              ؛ اختر الاحتفاظ به أو اعتباره واجب الإرجاع. الاحتفاظ لا يتجاوز السعي المتفق عليه، ويبقى الزائد واجب الإرجاع. لا يُسجّل رد نقدي تلقائياً.
            </p>
          </div>
        </>
      )}
      {kind === 'available' && (
        <>
          <p className="finance-note">تبقى الصفقة السابقة صحيحة ودفعاتها محفوظة. يتوقف سعي الإيجار عند تاريخ الإعادة، ويبقى غير المقبوض السابق مستحقاً.</p>
          <div className="note-banner relist-owner">
            <p>
              يُعرض العقار بالمالك والسعر المسجّلين قبل الصفقة
              {askingPrice !== null && (
                <>
                  {' '}
                  (السعر المعلن <Amount value={askingPrice} />)
                </>
              )}
              . {sold && `بعد البيع يصبح المالك عادةً «${deal.buyer ?? ''}». `}
              تأكد منهما، أو اختر «إعادة وتعديل المالك والسعر».
            </p>
          </div>
        </>
      )}
      <TextField
        label="تاريخ الإعادة"
        dir="ltr"
        value={date}
        onChange={(e) => {
          setDate(e.target.value);
          setAcknowledged(false);
        }}
        hint={`${datePlaceholder}؛ لا يُحسب يوم الإعادة ضمن السعي.`}
        error={figures.error || undefined}
      />
      <TextAreaField
        label="سبب الإعادة"
        value={reason}
        onChange={(next) => {
          setReason(next);
          clear('reason');
        }}
        error={errors.reason}
      />
      <dl className="relist-figures">
        <dt>المستحق بعد الإعادة</dt>
        <dd>{figures.fee === null ? 'بانتظار تأكيد اتفاق المكتب' : <Amount value={figures.fee} />}</dd>
        <dt>المقبوض فعلياً</dt>
        <dd>
          <Amount value={figures.net} />
        </dd>
        {figures.difference && (
          <>
            <dt>{figures.difference.settlement ? 'فرق تسوية بحاجة لمعالجة' : 'المتبقي السابق'}</dt>
            <dd>
              <Amount value={figures.difference.amount} />
            </dd>
          </>
        )}
      </dl>
      <CheckLine
        checked={acknowledged}
        onChange={(checked) => {
          setAcknowledged(checked);
          clear('acknowledged');
        }}
        error={errors.acknowledged}
      >
        {kind === 'available'
          ? 'راجعت المقبوض والمتبقي، والمالك والسعر المعلن؛ هذا التأكيد لا يسجّل دفعة أو رداً نقدياً.'
          : 'راجعت المقبوض والمتبقي وفرق التسوية؛ هذا التأكيد لا يسجّل دفعة أو رداً نقدياً.'}
      </CheckLine>
      {(error || formError) && <Alert>{error || formError}</Alert>}
      <div className="form-actions">
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          تراجع
        </Button>
        {kind === 'available' && canEdit && (
          <Button busy={busy} disabled={blocked} onClick={() => confirm(true)}>
            إعادة وتعديل المالك والسعر
          </Button>
        )}
        <Button tone="primary" busy={busy} disabled={blocked} onClick={() => confirm(false)}>
          تأكيد الإعادة
        </Button>
      </div>
    </Dialog>
  );
}

// ---- reopening the buyer's request -----------------------------------------------------

export interface ReopenDialogProps {
  request: ClientRequest;
  openTwin: ClientRequest | undefined;
  onReopen: () => Promise<void>;
  onClose: () => void;
}

export function ReopenDialog({ request, openTwin, onReopen, onClose }: ReopenDialogProps) {
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const reopen = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await onReopen();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };
  return (
    <Dialog title="إعادة فتح طلب الزبون؟" onClose={onClose} busy={busy}>
      <p className="dialog-lead">أُعيد العقار للمعروض. طلب {request.name} منتهٍ منذ الصفقة؛ إعادة فتحه تعيده إلى المطابقات.</p>
      {openTwin && (
        <div className="note-banner">
          <p>يوجد طلب مفتوح لهذا الرقم باسم «{openTwin.name}». إعادة الفتح تجعل للرقم طلبين مفتوحين.</p>
        </div>
      )}
      {error && <Alert>{error}</Alert>}
      <div className="form-actions">
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          إبقاء الطلب منتهياً
        </Button>
        <Button tone="primary" busy={busy} onClick={() => void reopen()}>
          إعادة الفتح
        </Button>
      </div>
    </Dialog>
  );
}
