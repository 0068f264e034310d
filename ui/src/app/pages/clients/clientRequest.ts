// A client request as the requests page holds it: the empty draft, the record the
// form sends to client_save, the form's budget banner, and the texts of its table row.
// Money stays in big integers of thousandths throughout.

import {
  checkNotes,
  countPhrase,
  criteriaForType,
  formatAmount,
  formatThousandths,
  parseAmount,
  parseAreaText,
  phoneKey,
  pluralCategory,
  propertyTypeLabels,
  registeredRequestForms,
  rentPeriodAdverbs,
  transactionTypeLabels,
} from '../../../lib';
import type { ClientRequest, PaymentPeriod, PropertyType, TransactionType } from '../../../lib';

/** The client record of the core, as the form edits it. */
export interface ClientRecord extends ClientRequest {
  name: string;
  period: string;
  min: string;
  maxArea: string;
  priceAllowance: string;
  areaAllowance: string;
  criteria: Record<string, string>;
  notes?: string;
}

/** A new request: a fresh id, a house for sale, a monthly period and nothing else. */
export function newClientDraft(): ClientRecord {
  return {
    id: crypto.randomUUID(),
    name: '',
    phone: '',
    type: 'sale',
    propertyType: 'house',
    period: 'monthly',
    min: '',
    max: '',
    maxArea: '',
    priceAllowance: '',
    areaAllowance: '',
    criteria: {},
    active: true,
  };
}

const text = (value: unknown): string => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));

/** A deep copy of a stored row for the form: absent texts empty, the area allowance
 * as a plain number without thousands commas. */
export function formCopy(row: ClientRecord): ClientRecord {
  const allowance = text(row.areaAllowance);
  return {
    ...row,
    name: text(row.name),
    period: text(row.period) || 'monthly',
    min: text(row.min),
    max: text(row.max),
    maxArea: text(row.maxArea),
    priceAllowance: text(row.priceAllowance),
    areaAllowance: allowance === '' ? '' : formatAmount(allowance).replace(/,/g, ''),
    criteria: { ...(row.criteria ?? {}) },
  };
}

/** The form after the transaction type changed: criteria of the new type only, and
 * the budget emptied (a budget belongs to its transaction). */
export function withType(form: ClientRecord, type: string): ClientRecord {
  return { ...form, type, criteria: criteriaForType(form.criteria, type), min: '', max: '', priceAllowance: '' };
}

/** The form after the rent period changed: a budget is per period, so it is emptied. */
export function withPeriod(form: ClientRecord, period: string): ClientRecord {
  return { ...form, period, min: '', max: '', priceAllowance: '' };
}

/** The phone as sent: its phone key, or the trimmed text when it is no known phone form. */
export function sentPhone(phone: string): string {
  return phoneKey(phone) ?? phone.trim();
}

// An amount text read into thousandths, "" counting as `empty`; throws the reader's message.
function scaled(value: string, empty = '0'): bigint {
  const read = parseAmount(value.trim() === '' ? empty : value);
  if (!read.ok) throw new Error(read.message);
  return read.value;
}

/** The record client_save gets for the form (after the form's checks passed): the
 * trimmed name, the sent phone, areas without their unit words, amounts written with
 * three decimals, and the notes trimmed (left out when empty). Throws the amount
 * reader's message for an amount that does not read. */
export function savePayload(form: ClientRecord): ClientRecord {
  const criteria: Record<string, string> = {};
  for (const [key, value] of Object.entries(form.criteria)) {
    criteria[key] = /(?:Min|Max)$/.test(key) && value !== '' ? parseAreaText(value) : value;
  }
  const { notes: _typed, ...rest } = form;
  const notes = checkNotes(form.notes ?? '');
  return {
    ...rest,
    name: form.name.trim(),
    phone: sentPhone(form.phone),
    maxArea: form.maxArea === '' ? '' : parseAreaText(form.maxArea),
    criteria,
    min: formatThousandths(scaled(form.min)),
    max: formatThousandths(scaled(form.max)),
    priceAllowance: formatThousandths(scaled(form.priceAllowance)),
    areaAllowance: formatThousandths(scaled(parseAreaText(form.areaAllowance))),
    ...(notes === undefined ? {} : { notes }),
  };
}

function adverb(period: string): string {
  return rentPeriodAdverbs[period as PaymentPeriod] ?? '';
}

/** The form's line on what it will show: prices up to the maximum and its allowance
 * (with the period for a rent), areas up to the maximum area and its allowance, or
 * unlimited areas. Null while an amount does not read, or with an area allowance
 * above zero and no maximum area. */
export function budgetBanner(form: ClientRecord): string | null {
  try {
    const prices = scaled(form.max, '') + scaled(form.priceAllowance);
    const allowance = scaled(parseAreaText(form.areaAllowance));
    const area = form.maxArea.trim() === '' ? null : scaled(parseAreaText(form.maxArea), '');
    if (area === null && allowance > 0n) return null;
    const rent = form.type === 'rent' ? ` ${adverb(form.period)}` : '';
    const areas = area === null ? '؛ المساحة غير مقيدة.' : `، والمساحات حتى ${formatAmount(formatThousandths(area + allowance))} م².`;
    return `تظهر الأسعار حتى ${formatAmount(formatThousandths(prices))} د.ع${rent}${areas}`;
  } catch {
    return null;
  }
}

/** "توجد عقارات مناسبة " and the requests with matches, after "ل" for one and two and
 * "لـ " otherwise. */
export function matchBannerText(count: number): string {
  const category = pluralCategory(count);
  const phrase = countPhrase(count, registeredRequestForms);
  return `توجد عقارات مناسبة ${category === 'one' || category === 'two' ? 'ل' : 'لـ '}${phrase}`;
}

// An amount above zero, or null for an empty, zero or unreadable one.
function positive(value: unknown): bigint | null {
  const read = parseAmount(text(value));
  return read.ok && read.value > 0n ? read.value : null;
}

/** The wanted cell of a row: kind and place, the area limit, and the area allowance. */
export function wantedLines(row: ClientRecord): string[] {
  const district = text(row.criteria?.district).trim();
  const kind = [
    propertyTypeLabels[row.propertyType as PropertyType] ?? row.propertyType,
    transactionTypeLabels[row.type as TransactionType] ?? row.type,
    ...(district ? [district] : []),
  ].join(' · ');
  const lines = [kind, text(row.maxArea) !== '' ? `حتى ${formatAmount(text(row.maxArea))} م²` : 'المساحة غير مقيدة'];
  const allowance = positive(row.areaAllowance);
  if (allowance !== null) lines.push(`هامش المساحة: ${formatAmount(formatThousandths(allowance))} م²`);
  return lines;
}

/** The budget cell of a row: the range (or "حتى" the maximum) in dinars, the period of
 * a rent, and the price allowance. */
export function budgetLines(row: ClientRecord): string[] {
  const max = formatAmount(text(row.max));
  const range = positive(row.min) !== null ? `${formatAmount(text(row.min))} – ${max}` : `حتى ${max}`;
  const rent = row.type === 'rent' ? ` ${adverb(text(row.period))}` : '';
  const lines = [`${range} د.ع${rent}`];
  const allowance = positive(row.priceAllowance);
  if (allowance !== null) lines.push(`هامش السعر: ${formatAmount(formatThousandths(allowance))} د.ع`);
  return lines;
}
