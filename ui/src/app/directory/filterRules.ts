// Checking the filter dialog's copy before it becomes the directory's filters. The
// first fault found is answered with the key it belongs to, so the dialog can show it
// under its field; faults of the whole copy have no key.

import {
  checkCriteriaRanges,
  criteriaForType,
  dropLocationCriteria,
  parseAmount,
  parseMortgageYears,
  specificationSections,
} from '../../lib';
import type { Filters } from './directoryView';

export type FilterCheck = { ok: true; filters: Filters } | { ok: false; key: string | null; message: string };

const MIN_ABOVE_MAX = 'الحد الأدنى يجب ألا يتجاوز الحد الأعلى.';
const PRICE_NEEDS_TYPE = 'حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.';
const REVIEW = 'راجع معايير التصفية.';

// The measured fields of the specifications, whose bounds are the key and "Min" or "Max".
const measuredKeys = specificationSections.flatMap((s) =>
  s.fields.filter((f) => f.type === 'decimal' || f.type === 'number').map((f) => f.key as string),
);

/** The first fault of one measured bound alone, or null. */
function boundFault(key: string, value: string): string | null {
  try {
    checkCriteriaRanges({ [key]: value });
    return null;
  } catch (e) {
    return (e as Error).message;
  }
}

function isMeasuredBound(key: string): boolean {
  return measuredKeys.some((k) => key === `${k}Min` || key === `${k}Max`);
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
