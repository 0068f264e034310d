// The pure side of the property directory: which rows a view shows, in which order,
// how many pages they make and the texts of the counts line. The page component only
// wires these to its state.

import {
  countPhrase,
  criterionForms,
  divideHalfUp,
  formatAmount,
  parseAmount,
  periodMonths,
  propertyForms,
} from '../../lib';
import type { ListingState, Offer, Specifications } from '../../lib';

/** The parts of a listed property that the directory reads. */
export interface DirectoryProperty {
  id: string;
  version: number;
  createdAt: string;
  specifications: Specifications;
  offer: Offer;
  state: ListingState;
}

export const PAGE_SIZE = 6;

export type SortOrder = 'newest' | 'oldest' | 'area' | 'area-desc' | 'price' | 'price-desc';

export const sortOrders: { value: SortOrder; label: string }[] = [
  { value: 'newest', label: 'الأحدث أولاً' },
  { value: 'oldest', label: 'الأقدم أولاً' },
  { value: 'area', label: 'المساحة: الأصغر أولاً' },
  { value: 'area-desc', label: 'المساحة: الأكبر أولاً' },
  { value: 'price', label: 'السعر: الأقل أولاً' },
  { value: 'price-desc', label: 'السعر: الأعلى أولاً' },
];

export function isSortOrder(value: unknown): value is SortOrder {
  return sortOrders.some((o) => o.value === value);
}

/** Filter keys to texts; an empty text sets no condition. */
export type Filters = Record<string, string>;

function thousandths(text: string | null | undefined): bigint {
  const read = parseAmount(text ?? '');
  return read.ok ? read.value : 0n;
}

function months(offer: Offer): bigint {
  return BigInt(offer.transactionType === 'rent' && offer.rentPaymentPeriod ? periodMonths[offer.rentPaymentPeriod] : 1);
}

// What the price order reads of a row, read once per row rather than once per comparison.
interface PriceKey {
  rent: boolean;
  price: bigint;
  months: bigint;
}

function priceKey(p: DirectoryProperty): PriceKey {
  return { rent: p.offer.transactionType === 'rent', price: thousandths(p.offer.askingPrice), months: months(p.offer) };
}

function comparePriceKeys(a: PriceKey, b: PriceKey, direction: 'asc' | 'desc'): number {
  if (a.rent !== b.rent) return a.rent ? 1 : -1;
  const left = a.price * b.months;
  const right = b.price * a.months;
  const order = left < right ? -1 : left > right ? 1 : 0;
  return direction === 'desc' ? -order : order;
}

/** The price order of two properties: a rent always after any other kind, in both
 * directions; otherwise the asking prices per month compared exactly (a's price times
 * b's months against b's price times a's months). 0 keeps the previous order. */
export function comparePrice(a: DirectoryProperty, b: DirectoryProperty, direction: 'asc' | 'desc'): number {
  return comparePriceKeys(priceKey(a), priceKey(b), direction);
}

function area(p: DirectoryProperty): number {
  const n = Number(p.specifications.areaSqm);
  return Number.isFinite(n) ? n : 0;
}

function textOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Sorts rows by a key read once per row; the sort is stable, so equal keys keep their order.
function sortByKey<T, K>(rows: readonly T[], key: (row: T) => K, compare: (a: K, b: K) => number): T[] {
  const keyed = rows.map((row) => ({ row, key: key(row) }));
  keyed.sort((a, b) => compare(a.key, b.key));
  return keyed.map((k) => k.row);
}

/** The rows in the given order; rows that compare equal keep their order. */
export function sortRows<T extends DirectoryProperty>(rows: readonly T[], sort: SortOrder): T[] {
  switch (sort) {
    case 'newest':
      return [...rows].sort((a, b) => textOrder(b.createdAt, a.createdAt));
    case 'oldest':
      return [...rows].sort((a, b) => textOrder(a.createdAt, b.createdAt));
    case 'area':
      return sortByKey(rows, area, (a, b) => a - b);
    case 'area-desc':
      return sortByKey(rows, area, (a, b) => b - a);
    case 'price':
      return sortByKey(rows, priceKey, (a, b) => comparePriceKeys(a, b, 'asc'));
    case 'price-desc':
      return sortByKey(rows, priceKey, (a, b) => comparePriceKeys(a, b, 'desc'));
  }
}

/** The rows a view shows: listed properties in the directory, archived ones in the archive. */
export function viewRows<T extends DirectoryProperty>(rows: readonly T[], archived: boolean): T[] {
  const kind = archived ? 'archived' : 'listed';
  return rows.filter((r) => r.state.kind === kind);
}

// The ordered views of each answer: the workspace hands the same rows array until the
// rows change, so typing, paging and coming back to the page reuse one sort.
const orderedViews = new WeakMap<readonly DirectoryProperty[], Map<string, readonly DirectoryProperty[]>>();

/** viewRows(rows, archived) in the order `sort`, made once per rows array and order and
 * shared by every caller after: never change the answer. */
export function orderedView<T extends DirectoryProperty>(rows: readonly T[], archived: boolean, sort: SortOrder): readonly T[] {
  let views = orderedViews.get(rows);
  if (views === undefined) orderedViews.set(rows, (views = new Map()));
  const key = `${archived}:${sort}`;
  let view = views.get(key);
  if (view === undefined) views.set(key, (view = sortRows(viewRows(rows, archived), sort)));
  return view as readonly T[];
}

/** The number of pages of `count` results, at least 1. */
export function pageCount(count: number): number {
  return Math.max(1, Math.ceil(count / PAGE_SIZE));
}

/** `page` held within 1..pageCount(count). */
export function clampPage(page: number, count: number): number {
  return Math.min(Math.max(1, Math.trunc(page) || 1), pageCount(count));
}

/** The rows of one page. */
export function pageSlice<T>(rows: readonly T[], page: number): T[] {
  const start = (clampPage(page, rows.length) - 1) * PAGE_SIZE;
  return rows.slice(start, start + PAGE_SIZE);
}

/** The number of filter keys that set a condition. */
export function activeFilterCount(filters: Filters): number {
  return Object.values(filters).filter((v) => v !== '' && v !== undefined && v !== null).length;
}

/** The counts line: results of a search or filter, else the size of the view. */
export function countsText(results: number, searching: boolean, archived: boolean): string {
  if (searching) return results ? `النتائج: ${countPhrase(results, propertyForms)}` : 'لا توجد نتائج';
  if (archived) return results ? `${countPhrase(results, propertyForms)} في الأرشيف` : 'لا توجد عقارات مؤرشفة';
  return results ? `${countPhrase(results, propertyForms)} في المعروضات` : 'لا توجد عقارات معروضة';
}

/** "التصفية: معياران" for the active filters. */
export function filtersText(filters: Filters): string {
  return `التصفية: ${countPhrase(activeFilterCount(filters), criterionForms)}`;
}

/** The price per square metre in whole dinars rounded half up, as display text; null
 * when the area is empty, zero or unreadable or the price unreadable. */
export function pricePerSqm(price: string, areaSqm: string | null | undefined): string | null {
  const a = parseAmount(areaSqm ?? '');
  const p = parseAmount(price);
  if (!a.ok || !p.ok || a.value <= 0n) return null;
  return formatAmount(divideHalfUp(p.value, a.value).toString());
}

/** The measurements beside the area: frontage and depth as "12 × 20 م", or the one
 * given after its name, or null when neither is given. */
export function sidesText(spec: Pick<Specifications, 'frontageM' | 'depthM'>): string | null {
  const front = spec.frontageM?.trim() || '';
  const depth = spec.depthM?.trim() || '';
  if (front && depth) return `${front} × ${depth} م`;
  if (front) return `الواجهة ${front} م`;
  if (depth) return `النزال ${depth} م`;
  return null;
}

const MEDIA_ID_TAIL = /\/media\/[0-9a-f-]{36}$/i;

/** An image address with "?size=" and the size added, for the scheme's thumbnails; the
 * address unchanged for "full", a video or an address that is not a stored media file. */
export function mediaSizeUrl(url: string, size: 'card' | 'preview' | 'full', kind: string): string {
  if (size === 'full' || kind !== 'image' || !MEDIA_ID_TAIL.test(url)) return url;
  return `${url}?size=${size}`;
}
