// Closing a deal on one listed property: the final amount and currency, the other party
// (typed or taken from an open client request), a rent's period, a mortgage's years, a
// swap's terms and an optional counterpart listing; the owner's data and the private
// prices behind the office code. The core writes the deal; the commission is set later
// on the finance page.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { ChangeEvent, FormEvent } from 'react';
import {
  amountHint,
  backend,
  belowFloorMessage,
  currencyLabels,
  currencySymbol,
  formatAmount,
  isBelowFloorError,
  propertyTitle,
  rentPeriodAdverbs,
  rentPeriodLabels,
  swapTermsText,
  transactionTypeLabels,
} from '../../../lib';
import type { ListedProperty, MatchProperty, PaymentPeriod, TransactionType } from '../../../lib';
import {
  Alert,
  Amount,
  Button,
  CurrencyScope,
  Dialog,
  Panel,
  SelectField,
  TextField,
  errorText,
  focusFirstInvalid,
  isolateNumbers,
  useCloseGuard,
} from '../../../controls';
import { MoneyInput } from '../../../controls/MoneyInput';
import { SwapFields } from '../../../controls/SwapFields';
import { SectionAuthorization } from '../../workspace/SectionAuthorization';
import { PublicDetails } from '../preview/PublicDetails';
import type { ClientRecord } from '../clients/clientRequest';
import { CounterpartPicker, candidateTitle, counterpartCandidates } from './CounterpartPicker';
import { OwnerPanel, PricesPanel, type OwnerData, type PriceData } from './PrivatePanels';
import { RequestPicker } from './RequestPicker';
import {
  amountShown,
  initialDealValues,
  partyWord,
  reviewDeal,
  zerosWarned,
  type Currency,
  type DealField,
  type DealProperty,
  type DealValues,
  type Review,
} from './dealReview';
import './deal.css';

export interface DealResult {
  pairedPropertyId?: string;
  endedRequest?: string;
}

export interface DealDialogProps {
  property: DealProperty & { state: unknown };
  onClose: () => void;
  onDone: (result: DealResult) => void;
}

const AMOUNT_LABELS: Record<TransactionType, string> = {
  rent: 'قيمة الإيجار حسب فترة التسديد (',
  sale: 'سعر البيع النهائي (',
  swap: 'القيمة التقديرية للعقار (',
  mortgage: 'قيمة المعاملة النهائية (',
};

type Ready = Extract<Review, { kind: 'ready' }>;
type Secret = 'owner' | 'prices';

/** A ref whose element is scrolled into view each time `shown` turns to a new truthy
 * value: a panel or a refusal that appears below the fold of the dialog. */
function useShownInView<T extends HTMLElement>(shown: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (shown) ref.current?.scrollIntoView?.({ block: 'center', behavior: 'instant' as ScrollBehavior });
  }, [shown]);
  return ref;
}

function areaText(specs: Record<string, unknown>): string {
  return `${String(specs.areaSqm ?? '')} م²`;
}

function DealForm({ property, onClose, onDone }: DealDialogProps) {
  const type = property.offer.transactionType;
  const withCounterpart = type === 'swap' || type === 'mortgage';
  const [v, setV] = useState<DealValues>(() => initialDealValues(property));
  const [dirty, setDirty] = useState(false);
  const [fieldErrors, setFieldErrors] = useState<Partial<Record<DealField, string>>>({});
  const [error, setError] = useState('');
  const [belowFloor, setBelowFloor] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Ready | null>(null);
  const [closing, setClosing] = useState(false);
  const closingRef = useRef(false);
  const [finished, setFinished] = useState<DealResult | null>(null);
  const [ending, setEnding] = useState(false);
  const [endError, setEndError] = useState('');

  const [request, setRequest] = useState<ClientRecord | null>(null);
  const [picking, setPicking] = useState(false);
  const [requests, setRequests] = useState<ClientRecord[] | null>(null);
  const [requestsError, setRequestsError] = useState('');
  const requestsAsked = useRef(false);

  const [counterpart, setCounterpart] = useState<ListedProperty | null>(null);
  const [candidates, setCandidates] = useState<ListedProperty[] | null>(null);
  const [candidatesError, setCandidatesError] = useState('');
  const candidateLoad = useRef(0);

  const [asking, setAsking] = useState<Secret | null>(null);
  const [owner, setOwner] = useState<OwnerData | null>(null);
  const [prices, setPrices] = useState<PriceData | null>(null);
  const [privateError, setPrivateError] = useState('');
  const live = useRef(true);

  const { requestClose, confirmation: closeQuestion } = useCloseGuard(dirty, onClose);
  const ownerRef = useShownInView<HTMLDivElement>(owner);
  const pricesRef = useShownInView<HTMLDivElement>(prices);
  const refusalRef = useShownInView<HTMLDivElement>(error || belowFloor || privateError);

  useEffect(() => {
    live.current = true;
    const id = property.id;
    return () => {
      live.current = false;
      backend.revoke(`owner:${id}`);
      backend.revoke(`prices:${id}`);
    };
  }, [property.id]);

  const change = (patch: Partial<DealValues>, fields: DealField[] = []) => {
    setV((old) => ({ ...old, ...patch }));
    setDirty(true);
    if (fields.length) {
      setFieldErrors((old) => {
        const next = { ...old };
        for (const f of fields) delete next[f];
        return next;
      });
    }
  };

  // ---- the loads of this opening ----------------------------------------------------

  const loadCandidates = useCallback(() => {
    const n = ++candidateLoad.current;
    setCandidates(null);
    setCandidatesError('');
    backend.list().then(
      (rows) => {
        if (live.current && n === candidateLoad.current) setCandidates(counterpartCandidates(rows, property.id, type));
      },
      (failure) => {
        if (live.current && n === candidateLoad.current) setCandidatesError(errorText(failure));
      },
    );
  }, [property.id, type]);

  useEffect(() => {
    if (withCounterpart) loadCandidates();
  }, [withCounterpart, loadCandidates]);

  const togglePicker = () => {
    setPicking((open) => !open);
    if (requestsAsked.current) return;
    requestsAsked.current = true;
    backend.clients().then(
      (list) => live.current && setRequests((Array.isArray(list) ? list : []) as unknown as ClientRecord[]),
      (failure) => live.current && setRequestsError(errorText(failure)),
    );
  };

  const chooseRequest = (chosen: ClientRecord) => {
    setRequest(chosen);
    setPicking(false);
    change({ buyer: chosen.name, phone: chosen.phone }, ['buyer', 'phone']);
  };

  const chooseCounterpart = (chosen: ListedProperty | null) => {
    setCounterpart(chosen);
    setConfirming(null);
    setDirty(true);
  };

  // ---- the private data -------------------------------------------------------------

  const revealed = async (secret: Secret) => {
    setAsking(null);
    setPrivateError('');
    try {
      if (secret === 'owner') {
        const answer = await backend.owner(property.id);
        if (live.current) setOwner({ ownerName: answer.ownerName, ownerPhone: answer.ownerPhone, files: answer.files });
      } else {
        const answer = await backend.prices(property.id);
        if (live.current) {
          setPrices({
            advertisedPrice: String(answer.advertisedPrice ?? property.offer.askingPrice),
            floorPrice: typeof answer.floorPrice === 'string' && answer.floorPrice !== '' ? answer.floorPrice : null,
          });
        }
      }
    } catch (failure) {
      if (live.current) setPrivateError(errorText(failure));
    }
  };

  const hide = (secret: Secret) => {
    if (secret === 'owner') setOwner(null);
    else setPrices(null);
    backend.revoke(`${secret}:${property.id}`);
  };

  // ---- review, confirmation and closing ---------------------------------------------

  const review = (event?: FormEvent) => {
    event?.preventDefault();
    if (closingRef.current) return;
    setError('');
    setBelowFloor(null);
    const checked = reviewDeal(property, v, counterpart);
    if (checked.kind === 'error') {
      setFieldErrors({});
      setError(checked.message);
      return;
    }
    if (checked.kind === 'fields') {
      setFieldErrors(checked.errors);
      focusFirstInvalid();
      return;
    }
    setFieldErrors({});
    setConfirming(checked);
  };

  const pairedResult = (): DealResult => (type === 'swap' && counterpart ? { pairedPropertyId: counterpart.id } : {});

  const confirm = async () => {
    if (!confirming || closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    try {
      await backend.closePublic(confirming.payload);
    } catch (failure) {
      closingRef.current = false;
      if (!live.current) return;
      setClosing(false);
      setConfirming(null);
      if (isBelowFloorError(failure)) setBelowFloor(belowFloorMessage(prices !== null));
      else setError(errorText(failure));
      return;
    }
    if (!live.current) return;
    setDirty(false);
    if (request?.active) {
      setConfirming(null);
      setFinished(pairedResult());
    } else {
      onDone(pairedResult());
    }
  };

  const endRequest = async () => {
    if (!request || !finished || ending) return;
    setEnding(true);
    setEndError('');
    try {
      await backend.saveClient({ ...request, active: false } as unknown as Record<string, unknown>);
    } catch (failure) {
      if (live.current) {
        setEnding(false);
        setEndError(errorText(failure));
      }
      return;
    }
    onDone({ ...finished, endedRequest: request.name });
  };

  if (finished && request) {
    return (
      <Dialog title="إنهاء طلب الزبون؟" busy={ending} onClose={() => onDone(finished)}>
        <p className="dialog-lead">
          أُغلقت الصفقة. طلب {request.name} ما زال مفتوحاً ويظهر في المطابقات. يمكن إعادة فتحه لاحقاً من «طلبات الزبائن».
        </p>
        {endError && <Alert>{endError}</Alert>}
        <div className="form-actions">
          <Button data-autofocus="" disabled={ending} onClick={() => onDone(finished)}>
            إبقاء الطلب مفتوحاً
          </Button>
          <Button tone="primary" busy={ending} onClick={() => void endRequest()}>
            إنهاء الطلب
          </Button>
        </div>
      </Dialog>
    );
  }

  // ---- the form ---------------------------------------------------------------------

  const specs = property.specifications as unknown as Record<string, unknown>;
  const currency = v.currency;
  const unit = currencySymbol(currency === 'USD' ? 'USD' : null);
  const askingAdverb = type === 'rent' && property.offer.rentPaymentPeriod ? ` ${rentPeriodAdverbs[property.offer.rentPaymentPeriod]}` : '';
  const pair = type === 'swap' && counterpart !== null;
  const party = partyWord(type);

  // A required text field of the party or the pair owner, bound to its value and error.
  const bound = (key: Exclude<DealField, 'amount'>) => ({
    required: true,
    value: v[key],
    error: fieldErrors[key],
    onChange: (e: ChangeEvent<HTMLInputElement>) => change({ [key]: e.target.value }, [key]),
  });
  const phoneInput = { dir: 'ltr', inputMode: 'tel', maxLength: 24 } as const;

  const secretButton = (secret: Secret, shown: boolean, label: string, hideLabel: string) => (
    <Button onClick={() => (shown ? hide(secret) : setAsking(secret))}>{shown ? hideLabel : label}</Button>
  );

  return (
    <Dialog title={`إغلاق صفقة · ${transactionTypeLabels[type]}`} wide busy={closing} onClose={requestClose}>
      <CurrencyScope currency={currency === 'USD' ? 'USD' : null}>
        <form onSubmit={review} noValidate>
          <div className="deal-summary">
            <strong>{propertyTitle(property)}</strong>
            <span>{isolateNumbers(areaText(specs))}</span>
            <span>
              السعر المعلن: <strong>
                <Amount value={property.offer.askingPrice} unit="د.ع" />
                {askingAdverb}
              </strong>
            </span>
          </div>

          <Panel title="قيمة المعاملة">
            <div className="fields-grid">
              <SelectField
                label="عملة الصفقة"
                value={currency}
                empty=""
                options={[
                  ['IQD', currencyLabels.IQD],
                  ['USD', currencyLabels.USD],
                ]}
                hint={currency === 'USD' ? 'السعر والسعي والدفعات والوصولات بالدولار، دون تحويل.' : undefined}
                onChange={(next) => {
                  const chosen = next as Currency;
                  change({ currency: chosen, amount: chosen === 'USD' ? '' : property.offer.askingPrice }, ['amount']);
                }}
              />
              {type === 'swap' && <SwapFields value={v.swap} onChange={(swap) => change({ swap })} />}
              {type === 'mortgage' && (
                <TextField
                  label="مدة الرهن (سنوات)"
                  inputMode="numeric"
                  placeholder="غير محددة"
                  value={v.years}
                  onChange={(e) => change({ years: e.target.value })}
                />
              )}
              {amountShown(type, currency) && (
                <MoneyInput
                  label={`${AMOUNT_LABELS[type]}${unit})`}
                  value={v.amount}
                  required
                  autoFocusField={type !== 'swap'}
                  error={fieldErrors.amount}
                  warning={currency === 'IQD' ? amountHint(type, v.amount) : undefined}
                  hint={type === 'rent' ? `المبلغ عن فترة ${rentPeriodLabels[v.period]}؛ أعد إدخاله عند تغيير الفترة.` : undefined}
                  onChange={(amount) => change({ amount }, ['amount'])}
                />
              )}
              {type === 'rent' && (
                <SelectField
                  label="فترة تسديد الإيجار"
                  value={v.period}
                  empty=""
                  options={rentPeriodLabels}
                  onChange={(period) => change({ period: period as PaymentPeriod, amount: '' })}
                />
              )}
            </div>
            {type === 'swap' && (
              <p className="muted">
                {v.swap?.mode === 'direct' ? 'تبادل العقارين دون فارق نقدي بين الطرفين.' : 'يُسجل الفارق واتجاه دفعه ضمن اتفاق الطرفين.'}{' '}
                يُضبط سعي المكتب لاحقاً في «السعي والمقبوضات».
              </p>
            )}
          </Panel>

          <Panel title="الطرف المقابل">
            <div className="request-pick">
              {request ? (
                <>
                  <p>
                    من طلبات الزبائن: <strong>{request.name}</strong>
                  </p>
                  <Button
                    className="compact"
                    onClick={() => {
                      setRequest(null);
                      setDirty(true);
                    }}
                  >
                    إلغاء الربط بالطلب
                  </Button>
                </>
              ) : (
                <Button className="compact" aria-expanded={picking} onClick={togglePicker}>
                  اختيار من طلبات الزبائن
                </Button>
              )}
            </div>
            {picking && !request && (
              <RequestPicker
                requests={requests}
                error={requestsError}
                property={property as unknown as MatchProperty}
                type={type}
                onChoose={chooseRequest}
              />
            )}
            <div className="fields-grid">
              <TextField
                label="نوع المعاملة"
                value={transactionTypeLabels[type]}
                readOnly
                hint="يُعتمد النوع المسجّل للعقار. لتغييره، عدّل العقار قبل إغلاق الصفقة."
              />
              <TextField label={`اسم ${party}`} {...bound('buyer')} />
              <TextField label="رقم الهاتف" {...bound('phone')} {...phoneInput} hint="محمول 07XXXXXXXXX أو رقم أرضي" />
            </div>
          </Panel>

          {withCounterpart && (
            <Panel title="العقار المقابل">
              <p className="muted">
                {type === 'swap'
                  ? 'العقار المختار يُغلق مع هذا العقار في صفقة ثانية، ويُضبط سعي كل طرف وحده في «السعي والمقبوضات». يمكن إتمام البدل مع عقار غير مسجّل بترك الاختيار فارغاً.'
                  : 'اختيار عقار موجود يربطه كمرجع بالصفقة، ولا يغيّر حالته أو يسجّل له سعياً آخر. يمكن إتمام المعاملة مع عقار غير مسجّل بترك الاختيار فارغاً.'}
              </p>
              {counterpart && (
                <div className="counterpart-selected">
                  <strong>{isolateNumbers(`${candidateTitle(counterpart.specifications)} · ${areaText(counterpart.specifications)}`)}</strong>
                  <Button className="compact" onClick={() => chooseCounterpart(null)}>
                    إزالة الربط
                  </Button>
                </div>
              )}
              {pair && (
                <div className="swap-pair-party">
                  <div className="fields-grid">
                    <TextField label="اسم مالك هذا العقار" {...bound('pairBuyer')} hint="الطرف في صفقة العقار المقابل." />
                    <TextField label="رقم هاتف المالك" {...bound('pairPhone')} {...phoneInput} />
                  </div>
                  {owner && v.pairBuyer === '' && v.pairPhone === '' && (
                    <Button
                      className="compact"
                      onClick={() => change({ pairBuyer: owner.ownerName, pairPhone: owner.ownerPhone }, ['pairBuyer', 'pairPhone'])}
                    >
                      استخدام بيانات المالك المحفوظة
                    </Button>
                  )}
                </div>
              )}
              <Button
                className="compact"
                onClick={() => {
                  chooseCounterpart(null);
                  loadCandidates();
                }}
              >
                تحديث العقارات المتاحة
              </Button>
              <CounterpartPicker
                rows={candidates}
                error={candidatesError}
                chosenId={counterpart?.id ?? null}
                onChoose={chooseCounterpart}
                onRetry={loadCandidates}
              />
            </Panel>
          )}

          <details className="deal-spec">
            <summary>مواصفات العقار</summary>
            <PublicDetails property={property} showPrice={false} media={false} />
          </details>

          <div className="private-controls">
            {secretButton('owner', owner !== null, 'بيانات المالك', 'إخفاء بيانات المالك')}
            {secretButton('prices', prices !== null, 'أدنى سعر مقبول', 'إخفاء أدنى سعر مقبول')}
          </div>
          <div ref={ownerRef}>{owner && <OwnerPanel owner={owner} />}</div>
          <div ref={pricesRef}>{prices && <PricesPanel prices={prices} />}</div>

          <div ref={refusalRef}>
            {privateError && <Alert>{privateError}</Alert>}
            {error && <Alert>{error}</Alert>}
            {belowFloor && (
              <div className="alert" role="alert">
                {belowFloor}
                {prices === null && (
                  <Button className="compact" onClick={() => setAsking('prices')}>
                    عرض أدنى سعر مقبول
                  </Button>
                )}
              </div>
            )}
          </div>
          <div className="form-actions">
            <Button tone="ghost" disabled={closing} onClick={requestClose}>
              تراجع
            </Button>
            <Button type="submit" tone="primary" busy={closing}>
              مراجعة وتثبيت الصفقة
            </Button>
          </div>
        </form>

        {confirming && (
          <Dialog title="تأكيد إغلاق الصفقة" busy={closing} onClose={() => setConfirming(null)}>
            <p className="dialog-lead">تُسجَّل المعاملة ضمن العقارات المنجزة، ويتوقف ظهور العقار في المعروضات.</p>
            {counterpart && (
              <p>
                {isolateNumbers(`العقار المقابل: ${String(counterpart.specifications.district ?? '')} · ${areaText(counterpart.specifications)}.`)}
                {pair
                  ? ` يُغلق معه في صفقة ثانية طرفها ${v.pairBuyer.trim()}، ولكل صفقة سعيها.`
                  : ' ربط مرجعي فقط؛ يبقى بحالته الحالية.'}
              </p>
            )}
            <dl className="details-grid">
              <div>
                <dt>{party}</dt>
                <dd>{v.buyer.trim()}</dd>
              </div>
              {currency === 'USD' && (
                <div>
                  <dt>عملة الصفقة</dt>
                  <dd>{currencyLabels.USD}</dd>
                </div>
              )}
              {type === 'swap' ? (
                <div className="wide-detail">
                  <dt>اتفاق البدل</dt>
                  <dd>{isolateNumbers(swapTermsText(confirming.swap, unit))}</dd>
                </div>
              ) : (
                <div>
                  <dt>المبلغ النهائي</dt>
                  <dd>
                    <Amount value={confirming.amount} />
                    {type === 'rent' ? ` ${rentPeriodAdverbs[v.period]}` : ''}
                  </dd>
                </div>
              )}
            </dl>
            {zerosWarned(type, currency, confirming.amount, property.offer.askingPrice) && (
              <p className="amount-warning" role="alert">
                {isolateNumbers(
                  `المبلغ النهائي بعيد جداً عن السعر المعلن (${formatAmount(property.offer.askingPrice)}). تأكد من عدد الأصفار قبل التأكيد.`,
                )}
              </p>
            )}
            <div className="form-actions">
              <Button tone="ghost" disabled={closing} onClick={() => setConfirming(null)}>
                الرجوع للمراجعة
              </Button>
              <Button tone="primary" data-autofocus="" busy={closing} onClick={() => void confirm()}>
                تأكيد الصفقة
              </Button>
            </div>
          </Dialog>
        )}
      </CurrencyScope>

      {asking && (
        <SectionAuthorization
          scope={`${asking}:${property.id}`}
          title={asking === 'owner' ? 'بيانات المالك' : 'أدنى سعر مقبول'}
          onSuccess={() => void revealed(asking)}
          onClose={() => setAsking(null)}
        />
      )}
      {closeQuestion}
    </Dialog>
  );
}

/** The dialog, begun anew for each property it is opened on. */
export function DealDialog(props: DealDialogProps) {
  return <DealForm key={props.property.id} {...props} />;
}
