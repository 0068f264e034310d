// The figures the finance dialogs show before saving, and the chart's bar heights:
// plain functions over a deal record, so that the tables of tests read them directly.
// Money is big integers of thousandths throughout.

import {
  checkReturnDate,
  checkYear,
  commissionBaseText,
  commissionTerms,
  commissionUntilReturn,
  dealTotals,
  divideHalfUp,
  effectiveFeeRule,
  formatDate,
  formatThousandths,
  keepableFee,
  normalizeAmountText,
  normalizeDateText,
  parseAmount,
  parseReceiptDate,
  pendingRate,
  periodMonths,
  proratedRentCommission,
  today,
} from '../../../lib';
import type { DealFigures, PaymentPeriod } from '../../../lib';

/** A deal record as the finance page holds it. */
export interface FinanceDeal extends DealFigures {
  id: string;
  version?: number;
  propertyId?: string;
  title?: string;
  date: string;
  buyer?: string;
  phone?: string;
  period?: string | null;
  currency?: string | null;
  returnReason?: string | null;
  cancellationDisposition?: 'keep' | 'refund' | null;
  mortgageYears?: number | null;
  swap?: unknown;
  swapPair?: string | null;
  counterpart?: { title?: string } | null;
  [key: string]: unknown;
}

/** An amount text as thousandths; 0 for a text that does not read. */
export function amountOrZero(text: string | null | undefined): bigint {
  const read = parseAmount(text ?? '');
  return read.ok ? read.value : 0n;
}

/** Among the candidates (oldest first), the one with the highest version; a later one
 * wins a tie. Absent candidates are skipped; null when none is given. */
export function freshest<T extends { version?: number }>(...candidates: (T | null | undefined)[]): T | null {
  let best: T | null = null;
  for (const c of candidates) if (c && (best === null || (c.version ?? 0) >= (best.version ?? 0))) best = c;
  return best;
}

// ---- chart ---------------------------------------------------------------------------

export interface ChartBar {
  value: bigint;
  /** The bar's height in per cent with two decimals ("100.00"). */
  height: string;
  tone: 'positive' | 'negative' | 'zero';
}

/** The bars of the chart: |value| × 100 ÷ the largest |value| per cent, the divisor at
 * least one thousandth so that a period without movements draws flat bars. */
export function chartBars(values: readonly bigint[]): ChartBar[] {
  const abs = (v: bigint) => (v < 0n ? -v : v);
  const largest = values.reduce((m, v) => (abs(v) > m ? abs(v) : m), 1n);
  return values.map((value) => {
    const hundredths = divideHalfUp(abs(value) * 10_000n, largest);
    return {
      value,
      height: `${hundredths / 100n}.${String(hundredths % 100n).padStart(2, '0')}`,
      tone: value < 0n ? 'negative' : value === 0n ? 'zero' : 'positive',
    };
  });
}

// ---- commission dialog ---------------------------------------------------------------

export type CommissionField = 'rate' | 'amount' | 'base' | 'start';
export type Collection = 'none' | 'full' | 'partial';

export interface CommissionValues {
  mode: 'rate' | 'amount';
  value: string;
  noCommission: boolean;
  base: string;
  months: string;
  start: string;
  reason: string;
  collection: Collection;
  paid: string;
  paidOn: string;
  acknowledge: boolean;
}

export const VALUE_MISSING = 'اكتب نسبة المكتب أو مبلغ السعي، أو اختر «بدون سعي».';
export const BASE_NOT_POSITIVE = 'مبلغ الأساس يجب أن يكون أكبر من صفر.';
export const RATE_ABOVE_100 = 'النسبة لا تتجاوز 100%.';
export const ZERO_FEE = 'السعي صفر. اكتب نسبة أو مبلغاً أكبر من صفر، أو اختر «بدون سعي» صراحةً.';

const HUNDRED_PERCENT = 100_000_000n;

/** The values a commission dialog starts from for `deal`. */
export function initialCommissionValues(deal: FinanceDeal, collectAll: boolean, todayDate = today()): CommissionValues {
  const pending = deal.commissionPending === true;
  const fee = parseAmount(deal.fee);
  return {
    mode: pending ? 'rate' : 'amount',
    value: pending ? pendingRate(deal) : deal.type === 'rent' ? (deal.monthly ?? '0') : deal.fee,
    noCommission: !pending && fee.ok && fee.value === 0n,
    base: commissionBaseText(deal),
    months: pending ? '' : String(deal.months ?? ''),
    start: deal.start ? formatDate(deal.start) : '',
    reason: pending ? 'تأكيد اتفاق المكتب' : '',
    collection: collectAll ? 'full' : 'none',
    paid: '',
    paidOn: formatDate(todayDate),
    acknowledge: false,
  };
}

export interface CommissionFigures {
  error: string;
  field: CommissionField | null;
  monthly: string;
  rate: string;
  fee: bigint | null;
  /** The net received minus the new fee, 0 while the figures fail. */
  settlement: bigint;
}

/** The months of rent the deal's amount is for (its payment period); 1 for other types. */
export function rentPeriodMonths(deal: FinanceDeal): number {
  return deal.type === 'rent' ? (periodMonths[(deal.period ?? 'monthly') as PaymentPeriod] ?? 1) : 1;
}

function message(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** The figures of the commission dialog in their fixed order; the first failure stops
 * and is tied to a field. */
export function commissionFigures(deal: FinanceDeal, v: CommissionValues): CommissionFigures {
  const rent = deal.type === 'rent';
  const side: CommissionField = v.mode;
  const fail = (error: string, field: CommissionField): CommissionFigures => ({ error, field, monthly: '', rate: '', fee: null, settlement: 0n });
  const value = v.noCommission ? '0' : normalizeAmountText(v.value);
  if (!v.noCommission && value === '') return fail(VALUE_MISSING, side);
  const base = parseAmount(normalizeAmountText(v.base));
  if (!base.ok || base.value <= 0n) return fail(BASE_NOT_POSITIVE, 'base');
  if (v.mode === 'rate' && !v.noCommission) {
    const rate = parseAmount(value, 6);
    if (rate.ok && rate.value > HUNDRED_PERCENT) return fail(RATE_ABOVE_100, 'rate');
  }
  let terms: { monthly: string; rate: string };
  try {
    terms = commissionTerms(v.mode, value, normalizeAmountText(v.base), rentPeriodMonths(deal), rent, effectiveFeeRule(deal));
  } catch (failure) {
    return fail(message(failure), side);
  }
  let fee: bigint;
  try {
    if (rent) {
      const start = normalizeDateText(v.start);
      if (v.start !== (deal.start ? formatDate(deal.start) : '')) checkYear(start);
      const months = Number(normalizeAmountText(v.months));
      fee = amountOrZero(proratedRentCommission(terms.monthly, start, months, deal.returnedOn, effectiveFeeRule(deal)));
    } else {
      fee = amountOrZero(terms.monthly);
    }
  } catch (failure) {
    return fail(message(failure), 'start');
  }
  if (!v.noCommission && fee === 0n) return fail(ZERO_FEE, side);
  return { error: '', field: null, monthly: terms.monthly, rate: terms.rate, fee, settlement: dealTotals(deal).net - fee };
}

/** Whether the save records a payment now: a commission, a fee not below the net
 * received and a collection chosen. */
export function paymentNow(v: CommissionValues, figures: CommissionFigures): boolean {
  return !v.noCommission && figures.settlement <= 0n && v.collection !== 'none';
}

/** The input of `commission_update`. Throws the receipt date's message when a payment
 * recorded now has a bad date. */
export function commissionPayload(deal: FinanceDeal, v: CommissionValues, figures: CommissionFigures, todayDate = today()) {
  const now = paymentNow(v, figures);
  const input: Record<string, unknown> = {
    mode: v.mode,
    value: v.noCommission ? '0' : normalizeAmountText(v.value),
    base: v.base,
    months: Number(normalizeAmountText(v.months)) || 0,
    start: normalizeDateText(v.start),
    reason: v.reason,
    collection: now ? v.collection : 'none',
    noCommission: v.noCommission,
    acknowledgeSettlement: v.acknowledge,
    expectedVersion: deal.version ?? 0,
  };
  if (now) input.paidOn = parseReceiptDate(v.paidOn, todayDate);
  if (now && v.collection === 'partial') input.paid = v.paid;
  return input;
}

// ---- relist dialog -------------------------------------------------------------------

export type RelistKind = '' | 'cancelled' | 'available';
export type Disposition = '' | 'keep' | 'refund';

export interface RelistFigures {
  error: string;
  date: string;
  /** The fee after the return; null while it waits for the office's agreement. */
  fee: string | null;
  net: bigint;
  /** Above zero: a settlement difference; else what remained before. Null when not shown. */
  difference: { settlement: boolean; amount: bigint } | null;
}

/** The relist dialog's figures, recomputed on every change. */
export function relistFigures(deal: FinanceDeal, kind: RelistKind, disposition: Disposition, dateText: string, todayDate = today()): RelistFigures {
  const date = normalizeDateText(dateText);
  let error = '';
  try {
    checkReturnDate(deal, date, kind || 'available', todayDate);
  } catch (failure) {
    error = message(failure);
  }
  let fee: string;
  if (kind === 'cancelled') fee = disposition === 'keep' ? keepableFee(deal) : '0.000';
  else if (deal.type === 'rent' && deal.commissionPending !== true && error === '') {
    try {
      fee = commissionUntilReturn(deal, date);
    } catch (failure) {
      error = message(failure);
      fee = deal.fee;
    }
  } else fee = deal.fee;
  const net = dealTotals(deal).net;
  const waiting = kind === '' || (kind === 'available' && deal.commissionPending === true);
  const feeValue = amountOrZero(fee);
  const gap = net - feeValue;
  return {
    error,
    date,
    fee: waiting ? null : formatThousandths(feeValue),
    net,
    difference: waiting ? null : { settlement: gap > 0n, amount: gap < 0n ? -gap : gap },
  };
}
