// Checking the filter dialog's copy before it becomes the directory's filters. The
// first fault found is answered with the key it belongs to, so the dialog can show it
// under its field; faults of the whole copy have no key.

import { criteriaForType, dropLocationCriteria, normalizeAmountText, parseAmount, specificationSections, toLatinDigits } from '../../lib';
import type { Filters } from './directoryView';

export type FilterCheck = { ok: true; filters: Filters } | { ok: false; key: string | null; message: string };

const MIN_ABOVE_MAX = 'الحد الأدنى يجب ألا يتجاوز الحد الأعلى.';
const PRICE_NEEDS_TYPE = 'حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.';
const MORTGAGE_YEARS = 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.';
const REVIEW = 'راجع معايير التصفية.';

/** The measured fields of the specifications (their bounds are the key and "Min" or
 * "Max"), in section order, with their label and whether they count whole units. */
export const measuredFields = specificationSections.flatMap((s) =>
  s.fields
    .filter((f) => f.type === 'decimal' || f.type === 'number')
    .map((f) => ({ key: f.key as string, label: f.label, whole: f.type === 'number' })),
);

/** The mortgage years: null when empty, else a whole number above zero; throws the
 * Arabic message otherwise. */
export function parseMortgageYears(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const digits = toLatinDigits(trimmed);
  const n = Number(digits);
  if (!/^\d+$/.test(digits) || !Number.isSafeInteger(n) || n <= 0) throw new Error(MORTGAGE_YEARS);
  return n;
}

/** The first fault of one measured bound, or null. */
function boundFault(key: string, value: string): string | null {
  const read = parseAmount(value);
  if (!read.ok) return read.message;
  const field = measuredFields.find((f) => key === `${f.key}Min` || key === `${f.key}Max`);
  if (field?.whole && !/^\d+$/.test(normalizeAmountText(value))) return `${field.label}: اكتب عدداً صحيحاً غير سالب.`;
  return null;
}

/** The ranges of the measured criteria as a whole: every bound readable (whole for
 * counts) and no Min above its Max. Throws the first fault's message. */
export function checkCriteriaRanges(criteria: Filters): void {
  for (const field of measuredFields) {
    const min = criteria[`${field.key}Min`] ?? '';
    const max = criteria[`${field.key}Max`] ?? '';
    for (const [key, value] of [
      [`${field.key}Min`, min],
      [`${field.key}Max`, max],
    ]) {
      if (value === '') continue;
      const fault = boundFault(key, value);
      if (fault) throw new Error(fault);
    }
    if (min !== '' && max !== '') {
      const a = parseAmount(min);
      const b = parseAmount(max);
      if (a.ok && b.ok && a.value > b.value) throw new Error(`${field.label}: الحد الأدنى لا يتجاوز الأعلى.`);
    }
  }
}

function isMeasuredBound(key: string): boolean {
  return measuredFields.some((f) => key === `${f.key}Min` || key === `${f.key}Max`);
}

/** Checks the dialog's copy in the order the office sees the fields and answers the
 * filters to apply (without location criteria) or the first fault. */
export function checkFilters(copy: Filters): FilterCheck {
  if (copy.transactionType === 'mortgage') {
    try {
      parseMortgageYears(copy.mortgageYears ?? '');
    } catch (e) {
      return { ok: false, key: 'mortgageYears', message: (e as Error).message };
    }
  }
  for (const [key, value] of Object.entries(copy)) {
    if (!value || !(key.endsWith('Min') || key.endsWith('Max'))) continue;
    const read = parseAmount(value);
    if (!read.ok) return { ok: false, key, message: read.message };
    if (isMeasuredBound(key)) {
      const fault = boundFault(key, value);
      if (fault) return { ok: false, key, message: fault };
    }
    if (key.endsWith('Min')) {
      const max = copy[`${key.slice(0, -3)}Max`];
      const other = max ? parseAmount(max) : null;
      if (other?.ok && read.value > other.value) return { ok: false, key, message: MIN_ABOVE_MAX };
    }
  }
  if (copy.priceMin || copy.priceMax) {
    if (!copy.transactionType) return { ok: false, key: 'transactionType', message: PRICE_NEEDS_TYPE };
    if (copy.transactionType === 'rent' && !copy.rentPaymentPeriod) {
      return { ok: false, key: 'rentPaymentPeriod', message: PRICE_NEEDS_TYPE };
    }
  }
  try {
    checkCriteriaRanges(copy);
  } catch (e) {
    return { ok: false, key: null, message: (e as Error).message || REVIEW };
  }
  return { ok: true, filters: dropLocationCriteria(copy) };
}

/** The copy after the transaction type changed: the keys of other types removed and
 * both price bounds emptied, since a price means something else for each type. */
export function withTransactionType(copy: Filters, transactionType: string): Filters {
  return { ...criteriaForType(copy, transactionType), transactionType, priceMin: '', priceMax: '' };
}
