// The commission, receipt and balance arithmetic of a deal, as the core does it, for
// figures shown while typing and for receipts printed later. Money is big integers of
// thousandths and rates millionths of a percent; nothing here uses floating point.
// ui/src/shared/commission-cases.json holds cases that the core checks too.

import { countPhrase, dayForms, monthForms } from './catalog';
import { baghdadDate, daysBetween, formatDate, isIsoDate } from './dates';
import { MAX_SCALED, divideHalfUp, formatThousandths, parseAmount } from './money';

export type FeeRule = 1 | 2;

export interface Correction {
  at: string;
  previous?: string;
  amount: string;
  reason?: string;
}
export interface Receipt {
  id: string;
  amount: string;
  date: string;
  correctedAmount?: string | null;
  corrections?: Correction[];
  recordedAt?: string | null;
}
export interface Refund {
  id: string;
  amount: string;
  date: string;
  reason?: string;
  recordedAt?: string | null;
}
export interface CommissionHistoryEntry {
  at: string;
  reason?: string;
  rate?: string | null;
  fee: string;
  monthly?: string | null;
  months?: number | null;
  start?: string | null;
  base?: string | null;
}
/** The fields of a deal record that the arithmetic reads. */
export interface DealFigures {
  type?: string | null;
  amount?: string;
  fee: string;
  rate?: string | null;
  monthly?: string | null;
  months?: number | null;
  start?: string | null;
  feeRule?: number | null;
  commissionPending?: boolean | null;
  commissionBase?: string | null;
  receipts?: Receipt[];
  refunds?: Refund[];
  commissionHistory?: CommissionHistoryEntry[];
  returned?: boolean | null;
  returnedOn?: string | null;
  returnedAt?: string | null;
  cancelled?: boolean | null;
  originalFee?: string | null;
}

export const RENT_PERIOD_MESSAGE = 'حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.';
export const RETURN_DATE_MESSAGE = 'تاريخ الإعادة غير صالح.';
export const NO_MONTHLY_MESSAGE =
  'سعي هذا الإيجار محفوظ بلا مبلغ شهري، فلا يمكن احتسابه حتى تاريخ الإعادة. افتح «تعديل السعي» واحفظ السعي الشهري، ثم أعد العقار.';

const UNIT = 1000n;
const HUNDRED_PERCENT = 100_000_000n; // 100 % in millionths

// An amount text read as thousandths; a plain Error with the reader's message otherwise.
function amountOf(text: string | null | undefined, decimals = 3): bigint {
  const read = parseAmount(text ?? '', decimals);
  if (!read.ok) throw new Error(read.message);
  return read.value;
}

/** `v` ÷ `t` rounded half up to whole units (a multiple of 1000), kept within the
 * largest amount. */
export function roundWholeUnits(v: bigint, t = 1n): bigint {
  const r = divideHalfUp(v, t * UNIT) * UNIT;
  return r > MAX_SCALED ? r - UNIT : r;
}

/** 2 when the deal's feeRule is 2 or its commission is still pending, else 1. */
export function effectiveFeeRule(deal: Pick<DealFigures, 'feeRule' | 'commissionPending'>): FeeRule {
  return deal.feeRule === 2 || deal.commissionPending === true ? 2 : 1;
}

// ---- calendar steps on "YYYY-MM-DD" texts -------------------------------------------

function ymd(iso: string): [number, number, number] {
  const [y, m, d] = iso.split('-').map((part) => parseInt(part, 10));
  return [y, m, d];
}

function iso(y: number, m: number, d: number): string {
  return `${String(y).padStart(4, '0')}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
}

function isLeap(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

function monthLength(y: number, m: number): number {
  return [31, isLeap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1];
}

// The month `n` months after (y, m), as [year, month].
function shiftMonth(y: number, m: number, n: number): [number, number] {
  const index = y * 12 + (m - 1) + n;
  return [Math.floor(index / 12), (index % 12) + 1];
}

/** The same day `n` months after `date`, held to the last day of a shorter month. */
export function addMonthsClamped(date: string, n: number): string {
  const [y, m, d] = ymd(date);
  const [ny, nm] = shiftMonth(y, m, n);
  return iso(ny, nm, Math.min(d, monthLength(ny, nm)));
}

/** The first day of the month `n` months after the month of `date`. */
export function firstDayMonthsAfter(date: string, n: number): string {
  const [y, m] = ymd(date);
  const [ny, nm] = shiftMonth(y, m, n);
  return iso(ny, nm, 1);
}

function dayBefore(date: string): string {
  const [y, m, d] = ymd(date);
  if (d > 1) return iso(y, m, d - 1);
  const [py, pm] = shiftMonth(y, m, -1);
  return iso(py, pm, monthLength(py, pm));
}

function validTerm(start: string | null | undefined, months: unknown): months is number {
  return typeof start === 'string' && isIsoDate(start) && Number.isInteger(months) && (months as number) >= 1 && (months as number) <= 120;
}

/** The first day after a rent term of `months` months from `start`: the same day that
 * many months later under rule 2, the first day of the month that many months after
 * the start's month under rule 1. Throws the rent-period message for a start that is
 * no real date or months outside 1..120. */
export function rentTermEnd(start: string, months: number, rule: FeeRule): string {
  if (!validTerm(start, months)) throw new Error(RENT_PERIOD_MESSAGE);
  return rule === 2 ? addMonthsClamped(start, months) : firstDayMonthsAfter(start, months);
}

/** The last day of a rent term (the day before rentTermEnd); throws as it does. */
export function rentEndDate(start: string, months: number, rule: FeeRule): string {
  return dayBefore(rentTermEnd(start, months, rule));
}

function gcd(a: bigint, b: bigint): bigint {
  while (b !== 0n) [a, b] = [b, a % b];
  return a < 0n ? -a : a;
}

/** The commission that a monthly commission earns from `start` to the return date, or
 * to the end of the term when there is none or it is later, as an amount text. Rule 2
 * counts whole months and the running month's share of days, rounded to whole units;
 * rule 1 adds exact fractions of calendar months, half up to thousandths. Throws the
 * rent-period message, "تاريخ الإعادة غير صالح." for a return date that is no date,
 * and the amount reader's message for an unreadable monthly amount. */
export function proratedRentCommission(
  monthly: string,
  start: string,
  months: number,
  returnDate: string | null | undefined,
  rule: FeeRule,
): string {
  const end = rentTermEnd(start, months, rule);
  let stop = end;
  if (returnDate !== null && returnDate !== undefined) {
    if (!isIsoDate(returnDate)) throw new Error(RETURN_DATE_MESSAGE);
    if (returnDate < end) stop = returnDate;
  }
  if (stop <= start) return formatThousandths(0n);

  if (rule === 2) {
    let r = 0;
    while (r < months && addMonthsClamped(start, r + 1) <= stop) r++;
    const anchor = addMonthsClamped(start, r);
    const m = amountOf(monthly);
    if (anchor >= stop) return formatThousandths(roundWholeUnits(BigInt(r) * m));
    const a = BigInt(daysBetween(addMonthsClamped(start, r + 1), anchor));
    const s = BigInt(daysBetween(stop, anchor));
    return formatThousandths(roundWholeUnits((BigInt(r) * a + s) * m, a));
  }

  let num = 0n;
  let den = 1n;
  for (let cursor = start; cursor < stop; ) {
    const next = firstDayMonthsAfter(cursor, 1);
    const inMonth = BigInt(daysBetween(next, firstDayMonthsAfter(cursor, 0)));
    const stepEnd = next < stop ? next : stop;
    num = num * inMonth + BigInt(daysBetween(stepEnd, cursor)) * den;
    den *= inMonth;
    const g = gcd(num, den);
    if (g > 1n) [num, den] = [num / g, den / g];
    cursor = stepEnd;
  }
  return formatThousandths(divideHalfUp(amountOf(monthly) * num, den));
}

/** proratedRentCommission for the deal's own monthly, start, months and fee rule.
 * Throws a plain error when the deal has no monthly commission. */
export function commissionUntilReturn(deal: DealFigures, returnDate: string): string {
  if (!deal.monthly) throw new Error(NO_MONTHLY_MESSAGE);
  return proratedRentCommission(deal.monthly, deal.start ?? '', deal.months ?? 0, returnDate, effectiveFeeRule(deal));
}

/** The monthly commission as shown: under rule 2 rounded to whole units, with `about`
 * true when that changed it. An unreadable text is shown as it is. */
export function commissionDisplay(monthly: string, rule: FeeRule): { value: string; about: boolean } {
  if (rule === 1) return { value: monthly, about: false };
  const read = parseAmount(monthly);
  if (!read.ok) return { value: monthly, about: false };
  const rounded = roundWholeUnits(read.value);
  return { value: formatThousandths(rounded), about: rounded !== read.value };
}

// A rate in millionths of a percent: its whole part and, when not zero, the six-digit
// fraction without trailing zeros.
function rateText(millionths: bigint): string {
  const whole = millionths / 1_000_000n;
  const fraction = (millionths % 1_000_000n).toString().padStart(6, '0').replace(/0+$/, '');
  return fraction ? `${whole}.${fraction}` : `${whole}`;
}

/** The monthly commission (an amount text) and the rate text from a commission typed
 * as a rate in percent of `base` or as an amount. Fees of sales, swaps and mortgages
 * are whole units under rule 2; a rent keeps its thousandths. Throws the amount
 * reader's message for an unreadable value or base. */
export function commissionTerms(
  mode: 'rate' | 'amount',
  value: string,
  base: string,
  periodMonths: number,
  rent: boolean,
  rule: FeeRule,
): { monthly: string; rate: string } {
  const whole = rule === 2 && !rent;
  const period = BigInt(periodMonths);
  if (mode === 'rate') {
    const b = amountOf(base);
    const r = amountOf(value, 6);
    const d = period * HUNDRED_PERCENT;
    const monthly = whole ? roundWholeUnits(b * r, d) : divideHalfUp(b * r, d);
    return { monthly: formatThousandths(monthly), rate: value };
  }
  const v = amountOf(value);
  const monthly = whole ? roundWholeUnits(v) : v;
  const b = amountOf(base);
  if (b === 0n) return { monthly: formatThousandths(monthly), rate: '0' };
  return { monthly: formatThousandths(monthly), rate: rateText(divideHalfUp(monthly * period * HUNDRED_PERCENT, b)) };
}

/** "" or a warning when a commission typed as an amount, over `months` payment
 * months, exceeds its base (the sale price, the monthly rent or the swap/mortgage base). */
export function commissionAboveBaseWarning(type: string, mode: string, value: string, base: string, months: number): string {
  if (mode !== 'amount') return '';
  const v = parseAmount(value);
  const b = parseAmount(base);
  if (!v.ok || !b.ok || b.value === 0n || v.value * BigInt(months) <= b.value) return '';
  if (type === 'sale') return 'السعي أكبر من سعر البيع. تأكد من المبلغ قبل الحفظ.';
  if (type === 'rent') return 'السعي الشهري أكبر من الإيجار الشهري. تأكد من المبلغ قبل الحفظ.';
  return 'السعي أكبر من مبلغ الأساس. تأكد من المبلغ قبل الحفظ.';
}

/** The receipt's amount as it now stands: its correctedAmount when set, else its amount. */
export function receiptAmount(receipt: Pick<Receipt, 'amount' | 'correctedAmount'>): string {
  return receipt.correctedAmount !== null && receipt.correctedAmount !== undefined ? receipt.correctedAmount : receipt.amount;
}

export interface DealTotals {
  received: bigint;
  refunded: bigint;
  net: bigint;
  remaining: bigint;
  refundDue: bigint;
}

/** The deal's received, refunded and net sums, what remains of the fee and what is
 * due back (both zero while the commission is pending). Throws the amount reader's
 * message for an amount that does not read. */
export function dealTotals(deal: DealFigures): DealTotals {
  const received = (deal.receipts ?? []).reduce((sum, r) => sum + amountOf(receiptAmount(r)), 0n);
  const refunded = (deal.refunds ?? []).reduce((sum, r) => sum + amountOf(r.amount), 0n);
  const net = received - refunded;
  const fee = amountOf(deal.fee);
  const pending = deal.commissionPending === true;
  return {
    received,
    refunded,
    net,
    remaining: pending || net >= fee ? 0n : fee - net,
    refundDue: pending || net <= fee ? 0n : net - fee,
  };
}

/** The smaller of the net received and the fee: what a cancellation that keeps the
 * commission keeps, as an amount text. */
export function keepableFee(deal: DealFigures): string {
  const { net } = dealTotals(deal);
  const fee = amountOf(deal.fee);
  return formatThousandths(net < fee ? net : fee);
}

export type DueState = 'pending' | 'settlement' | 'settled' | 'outstanding' | 'complete';

export function dueState(deal: DealFigures): DueState {
  if (deal.commissionPending === true) return 'pending';
  const { net } = dealTotals(deal);
  const fee = amountOf(deal.fee);
  if (net > fee) return 'settlement';
  if (deal.cancelled === true) return 'settled';
  if (net < fee) return 'outstanding';
  return 'complete';
}

/** The deal's rate while its commission is pending and the rate is above zero, else "". */
export function pendingRate(deal: DealFigures): string {
  if (deal.commissionPending !== true || !deal.rate) return '';
  const read = parseAmount(deal.rate, 6);
  return read.ok && read.value > 0n ? deal.rate : '';
}

/** The base a commission rate applies to: the deal's `commissionBase`, else (a record
 * without the key) its amount. A swap is closed with an empty base on purpose: its
 * amount is the property's estimated value, which the office's base must not default to. */
export function commissionBaseText(deal: DealFigures): string {
  return deal.commissionBase ?? deal.amount ?? '';
}

/** Whether the commission can be set without more input: not pending, or pending with
 * a rate (and, for a swap or mortgage, a base above zero). */
export function commissionReady(deal: DealFigures): boolean {
  if (deal.commissionPending !== true) return true;
  if (pendingRate(deal) === '') return false;
  if (deal.type === 'sale' || deal.type === 'rent') return true;
  const base = parseAmount(commissionBaseText(deal));
  return base.ok && base.value > 0n;
}

// ---- receipt snapshot ---------------------------------------------------------------

function instant(moment: string): number {
  return Date.parse(moment);
}

// True when `moment` comes after the receipt was recorded.
function afterReceipt(moment: string, receipt: Receipt): boolean {
  if (receipt.recordedAt) return instant(moment) > instant(receipt.recordedAt);
  return baghdadDate(moment) > receipt.date;
}

function refundCountsBefore(refund: Refund, receipt: Receipt): boolean {
  if (refund.recordedAt && receipt.recordedAt) return instant(refund.recordedAt) <= instant(receipt.recordedAt);
  if (receipt.recordedAt) return true;
  if (refund.recordedAt) return false;
  return refund.date <= receipt.date;
}

// The amount an earlier receipt stood at when `receipt` was recorded.
function amountAsOf(earlier: Receipt, receipt: Receipt): bigint {
  let amount = amountOf(earlier.amount);
  let beforeSameDay: bigint | null = null;
  const sameDay: bigint[] = [];
  for (const correction of earlier.corrections ?? []) {
    if (afterReceipt(correction.at, receipt)) continue;
    if (!receipt.recordedAt && baghdadDate(correction.at) === receipt.date) {
      beforeSameDay ??= amount;
      sameDay.push(amountOf(correction.amount));
    }
    amount = amountOf(correction.amount);
  }
  // Recorded on the day of some corrections, at an unknown hour: the lowest it stood at.
  if (beforeSameDay !== null) return [beforeSameDay, ...sameDay].reduce((a, b) => (b < a ? b : a));
  return amount;
}

function predatesReturn(deal: DealFigures, receipt: Receipt): boolean {
  if (deal.returned !== true) return false;
  if (deal.cancelled === true) return true;
  if (deal.type && deal.type !== 'rent') return false;
  if (deal.returnedAt) return !receipt.recordedAt || instant(receipt.recordedAt) < instant(deal.returnedAt);
  return !deal.returnedOn || deal.returnedOn >= receipt.date;
}

export interface ReceiptSnapshot {
  amount: string;
  correction: { original: string; on: string } | null;
  fee: string;
  feeIsCurrent: boolean;
  paidSoFar: string;
  remaining: string;
  feeAfterReturn?: true;
}

/** The figures of a receipt as they stood when it was recorded: its amount, the fee in
 * force, what had been paid with it and what remained; null for an id not in the deal.
 * Throws the amount reader's message for an amount of the deal that does not read. */
export function receiptSnapshot(deal: DealFigures, receiptId: string): ReceiptSnapshot | null {
  const receipts = deal.receipts ?? [];
  const index = receipts.findIndex((r) => r.id === receiptId);
  if (index < 0) return null;
  const receipt = receipts[index];
  const predates = predatesReturn(deal, receipt);

  // Each history entry holds the setting that a later change replaced.
  const entry = [...(deal.commissionHistory ?? [])]
    .filter((e) => afterReceipt(e.at, receipt))
    .sort((a, b) => instant(a.at) - instant(b.at))[0];
  let fee: bigint;
  let feeIsCurrent = false;
  let feeAfterReturn = false;
  if (entry) {
    fee = amountOf(entry.fee);
    const fullTerm = predates && deal.type === 'rent' && entry.monthly && !(deal.returnedAt && instant(entry.at) < instant(deal.returnedAt));
    if (fullTerm) {
      try {
        fee = amountOf(proratedRentCommission(entry.monthly!, entry.start ?? '', entry.months ?? 0, null, effectiveFeeRule(deal)));
      } catch {
        feeAfterReturn = true;
      }
    }
  } else if (predates) {
    fee = amountOf(deal.originalFee ?? deal.fee);
    feeIsCurrent = deal.originalFee === null || deal.originalFee === undefined;
  } else {
    fee = amountOf(deal.fee);
  }

  let paid = amountOf(receiptAmount(receipt));
  for (const earlier of receipts.slice(0, index)) paid += amountAsOf(earlier, receipt);
  for (const refund of deal.refunds ?? []) if (refundCountsBefore(refund, receipt)) paid -= amountOf(refund.amount);
  if (paid < 0n) paid = 0n;

  const corrections = receipt.corrections ?? [];
  const corrected = corrections.length > 0 && receipt.correctedAmount !== null && receipt.correctedAmount !== undefined;
  const snapshot: ReceiptSnapshot = {
    amount: receiptAmount(receipt),
    correction: corrected ? { original: receipt.amount, on: baghdadDate(corrections[corrections.length - 1].at) } : null,
    fee: formatThousandths(fee),
    feeIsCurrent,
    paidSoFar: formatThousandths(paid),
    remaining: formatThousandths(fee > paid ? fee - paid : 0n),
  };
  if (feeAfterReturn) snapshot.feeAfterReturn = true;
  return snapshot;
}

// ---- rent period text ---------------------------------------------------------------

/** The period of a rent in words: "من 15/1/2025 إلى 1/2/2025", with " (تاريخ الإعادة)"
 * when a return date ends it early, and under rule 1 for a start after the 1st the
 * note that the first term is shorter than full months; null for an invalid start or
 * number of months. */
export function rentPeriodText(
  start: string,
  months: number,
  returnDate: string | null | undefined,
  rule: FeeRule,
): { text: string; short: string } | null {
  if (!validTerm(start, months)) return null;
  const end = rentTermEnd(start, months, rule);
  const returned = typeof returnDate === 'string' && isIsoDate(returnDate) && returnDate < end;
  const stop = returned ? returnDate : end;
  const text = `من ${formatDate(start)} إلى ${formatDate(stop)}${returned ? ' (تاريخ الإعادة)' : ''}`;
  const startDay = ymd(start)[2];
  if (returned || rule === 2 || startDay === 1) return { text, short: '' };
  const days = startDay - 1;
  const monthsText = months === 1 ? 'شهر كامل' : months === 2 ? 'شهرين' : countPhrase(months, monthForms);
  const daysText = days === 1 ? 'بيوم واحد' : days === 2 ? 'بيومين' : `بـ ${countPhrase(days, dayForms)}`;
  return { text, short: `تنتهي المدة في أول الشهر، فهي أقصر من ${monthsText} ${daysText}.` };
}
