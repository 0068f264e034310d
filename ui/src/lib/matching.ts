// Searching and matching without the core where the pages already hold the data: the
// search test of lists, the directory's local search, duplicate listings, and the
// match of client requests with listings. All of it rests on the folding of fold.ts.

import {
  periodMonths,
  propertyTypeLabels,
  rentPeriodLabels,
  transactionOfferLabels,
  transactionTypeLabels,
} from './catalog';
import { displayNumber } from './displayNumber';
import { foldCompareText, foldForSearch, foldNumberText, foldText } from './fold';
import { divideHalfUp, formatSignedAmount, parseAmount } from './money';
import { compactPhone, phoneKey } from './phones';
import type { PaymentPeriod, PropertyType, TransactionType } from './records';

// ---- shapes -------------------------------------------------------------------------

/** A listing as the matchers read it (the list's property objects). */
export interface MatchProperty {
  id: string;
  specifications: Record<string, unknown>;
  offer: Record<string, unknown>;
  state: Record<string, unknown>;
  ownerName?: string | null;
  ownerPhone?: string | null;
}
export type Criteria = Record<string, string>;
/** A client request as the client page holds it. */
export interface ClientRequest {
  id: string;
  name?: string;
  phone: string;
  type: string;
  propertyType: string;
  period?: string | null;
  min?: string | null;
  max: string;
  maxArea?: string | null;
  priceAllowance?: string | null;
  areaAllowance?: string | null;
  criteria?: Criteria | null;
  active: boolean;
}

/** Reads an amount of `object` under `key` once until its text changes; throws a
 * plain Error with the amount reader's message for a text that does not read. */
export type AmountCache = (object: object, key: string, text: string) => bigint;

export function makeAmountCache(): AmountCache {
  const memo = new WeakMap<object, Map<string, { text: string; value: bigint }>>();
  return (object, key, text) => {
    let entries = memo.get(object);
    if (!entries) memo.set(object, (entries = new Map()));
    const held = entries.get(key);
    if (held && held.text === text) return held.value;
    const read = parseAmount(text);
    if (!read.ok) throw new Error(read.message);
    entries.set(key, { text, value: read.value });
    return read.value;
  };
}

// ---- phones and the search test of lists --------------------------------------------

/** The form in which phone numbers are searched: without a leading "+", and with
 * "00964" (or "964" before at least nine more digits) and one "0" after it replaced by
 * "0", so that a mobile number compares in its local form. */
export function phoneSearchForm(text: string): string {
  const t = text.startsWith('+') ? text.slice(1) : text;
  let rest: string;
  if (t.startsWith('00964')) rest = t.slice(5);
  else if (/^964\d{9}/.test(t)) rest = t.slice(3);
  else return t;
  return `0${rest.startsWith('0') ? rest.slice(1) : rest}`;
}

/** A test of a list row: true when the row's text (search-folded, unless the caller
 * says it already is) contains the folded search, or, for a search of at least four
 * digits, when one of the row's phones contains it in phone search form. */
export function textMatcher(search: string): (text: string, phones?: readonly string[], folded?: boolean) => boolean {
  const query = foldForSearch(search);
  const compact = compactPhone(search);
  const phone = /^\+?\d{4,}$/.test(compact) ? phoneSearchForm(compact) : null;
  return (text, phones = [], folded = false) => {
    if ((folded ? text : foldForSearch(text)).includes(query)) return true;
    return phone !== null && phones.some((p) => phoneSearchForm(compactPhone(p)).includes(phone));
  };
}

// ---- the directory's local search ---------------------------------------------------

/** The type words of the search, folded, by property type. */
export const typeWords: Record<PropertyType, readonly string[]> = {
  house: ['دار', 'بيت', 'منزل'],
  apartment: ['شقه'],
  land: ['ارض'],
  shop: ['محل', 'دكان'],
  building: ['عماره', 'بنايه'],
};

const extraTypeWords: Partial<Record<PropertyType, readonly string[]>> = {
  house: ['دار سكني', 'بيت', 'منزل'],
  shop: ['دكان'],
  building: ['بناية'],
};

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

/** The search-folded text a listing is searched in: district, landmark, owner name,
 * the words of its type and transaction, a swap's wanted text and the notes. */
export function searchableText(property: MatchProperty): string {
  const s = property.specifications;
  const o = property.offer;
  const type = s.propertyType as PropertyType;
  const transaction = o.transactionType as TransactionType;
  const parts = [
    text(s.district),
    text(s.landmark),
    text(property.ownerName),
    propertyTypeLabels[type] ?? '',
    ...(extraTypeWords[type] ?? []),
    transactionTypeLabels[transaction] ?? '',
    transactionOfferLabels[transaction] ?? '',
    transaction === 'swap' ? text(o.swapWanted) : '',
    text(o.notes),
  ];
  return foldForSearch(parts.join(' '));
}

function typeOfWord(word: string): PropertyType | null {
  const bare = word.startsWith('ال') && [...word].length - 2 >= 3 ? word.slice(2) : word;
  for (const [type, words] of Object.entries(typeWords)) {
    if (words.includes(word) || words.includes(bare)) return type as PropertyType;
  }
  return null;
}

const AREA_SUFFIXES = ['م²', 'م2', 'مترمربع', 'متر', 'م', 'm²', 'm2', 'sqm'];
const PLAIN_NUMBER = /^\d+(?:\.\d+)?$/;

// A search as classified, with every part that does not depend on the property worked
// out here once, so that testing a row only reads the row.
type Query =
  | { kind: 'all' }
  // `digits` in phone search form, and that without one leading "0".
  | { kind: 'phone'; digits: string; bare: string }
  // `exact`: the value in thousandths when it has a decimal point (null when it does
  // not read); otherwise `whole` is compared with the rounded area.
  | { kind: 'area'; exact: bigint | null; decimal: boolean; whole: bigint }
  // `folded`: the value as a plot number; `amount`: a plain number in thousandths, else null.
  | { kind: 'number'; value: string; folded: string; amount: bigint | null }
  | {
      kind: 'text';
      rest: string;
      product: boolean;
      // `rest` has at least four characters, so it may begin a display number.
      long: boolean;
      words: string[];
      // The property type of each word that is a type word, else null.
      typed: (PropertyType | null)[];
      anyTyped: boolean;
      whole: string;
    };

function amountOrNull(text: string): bigint | null {
  const read = parseAmount(text);
  return read.ok ? read.value : null;
}

function classify(search: string): Query {
  const folded = foldText(search);
  if (folded === '') return { kind: 'all' };
  const compact = compactPhone(folded).replace(/^\+/, '');
  if (/^\d{7,}$/.test(compact)) {
    const digits = phoneSearchForm(compact);
    return { kind: 'phone', digits, bare: digits.replace(/^0/, '') };
  }
  const solid = folded.replace(/\s+/g, '');
  for (const suffix of AREA_SUFFIXES) {
    if (solid.length > suffix.length && solid.endsWith(suffix)) {
      const number = solid.slice(0, -suffix.length);
      if (PLAIN_NUMBER.test(number)) {
        const decimal = number.includes('.');
        return { kind: 'area', decimal, exact: decimal ? amountOrNull(number) : null, whole: decimal ? 0n : BigInt(number) };
      }
    }
  }
  const slashed = solid.replace(/\\/g, '/');
  if (/^\d+(?:\/\d+)?$/.test(slashed) || PLAIN_NUMBER.test(solid)) {
    const amount = PLAIN_NUMBER.test(slashed) ? amountOrNull(slashed) : null;
    return { kind: 'number', value: slashed, folded: foldNumberText(slashed), amount };
  }
  const product = /^quarn[\s·\-:]*/.exec(folded);
  const rest = product ? folded.slice(product[0].length) : folded;
  const whole = foldForSearch(rest);
  const words = whole.split(/\s+/).filter((w) => w !== '' && w !== 'في');
  const typed = words.map(typeOfWord);
  return {
    kind: 'text',
    rest,
    product: product !== null,
    long: [...rest].length >= 4,
    words,
    typed,
    anyTyped: typed.some((t) => t !== null),
    whole,
  };
}

// What the search reads of one property, each part made the first time it is needed.
// Kept by the property object for every matcher: the parts follow from the object alone,
// and list rows are replaced, never changed in place.
interface RowParts {
  text?: string;
  number?: string;
  plot?: string;
  section?: string;
  // The area in thousandths; null when it does not read.
  area?: bigint | null;
}

const rowParts = new WeakMap<MatchProperty, RowParts>();

function partsOf(property: MatchProperty): RowParts {
  let parts = rowParts.get(property);
  if (parts === undefined) rowParts.set(property, (parts = {}));
  return parts;
}

function searchableOf(property: MatchProperty, parts: RowParts): string {
  return (parts.text ??= searchableText(property));
}

function numberOf(property: MatchProperty, parts: RowParts): string {
  return (parts.number ??= displayNumber(property.id).toLowerCase());
}

function areaOf(property: MatchProperty, parts: RowParts): bigint | null {
  if (parts.area === undefined) parts.area = amountOrNull(text(property.specifications.areaSqm));
  return parts.area;
}

/** Makes the searchable text of `property` now, so that a later search only reads it;
 * the search answers the same either way. */
export function prepareSearchable(property: MatchProperty): void {
  searchableOf(property, partsOf(property));
}

/** The directory's local search: a test (property, search text) that classifies the
 * search (phone, area, number or words, after an optional product word "quarn") and
 * remembers the last classification; each property's searchable text is remembered by
 * the property object. */
export function createPropertyMatcher(): (property: MatchProperty, search: string) => boolean {
  let lastSearch: string | null = null;
  let query: Query = { kind: 'all' };

  return (property, search) => {
    if (search !== lastSearch) {
      lastSearch = search;
      query = classify(search);
    }
    if (query.kind === 'all') return true;
    const s = property.specifications;
    const parts = partsOf(property);
    switch (query.kind) {
      case 'phone': {
        const owner = property.ownerPhone ? phoneSearchForm(compactPhone(property.ownerPhone)) : '';
        if (owner === '') return false;
        return owner.includes(query.digits) || owner.includes(query.bare);
      }
      case 'area': {
        const area = areaOf(property, parts);
        if (area === null) return false;
        if (query.decimal) return area === query.exact;
        return divideHalfUp(area, 1000n) === query.whole;
      }
      case 'number': {
        const value = query.folded;
        if (value !== '') {
          if ((parts.plot ??= foldNumberText(text(s.plotNumber))) === value) return true;
          if ((parts.section ??= foldNumberText(text(s.sectionNumber))) === value) return true;
        }
        if (query.amount !== null && areaOf(property, parts) === query.amount) return true;
        if (numberOf(property, parts) === query.value) return true;
        return searchableOf(property, parts).includes(query.value);
      }
      case 'text': {
        if (query.long || query.product) {
          const number = numberOf(property, parts);
          if (query.long && number.startsWith(query.rest)) return true;
          if (query.product && query.rest === number) return true;
        }
        return wordsMatch(query, s.propertyType as PropertyType, searchableOf(property, parts));
      }
    }
  };
}

function wordsMatch(query: Extract<Query, { kind: 'text' }>, type: PropertyType, haystack: string): boolean {
  const { words, typed, whole } = query;
  if (words.length === 0) return false;
  if (query.anyTyped) {
    return words.every((word, i) => (typed[i] !== null ? typed[i] === type : haystack.includes(word)));
  }
  if (haystack.includes(whole)) return true;
  return words.length >= 2 && words.every((word) => haystack.includes(word));
}

// Compares an area text with a number text, both read as thousandths; false when either does not read.
function sameAmount(a: unknown, b: string): boolean {
  const x = parseAmount(text(a));
  const y = parseAmount(b);
  return x.ok && y.ok && x.value === y.value;
}

// ---- duplicates ---------------------------------------------------------------------

type Specs = Record<string, unknown>;

/** True when both specifications carry the same section and plot number, compared folded. */
export function samePlot(a: Specs, b: Specs): boolean {
  const [sa, pa] = [foldNumberText(text(a.sectionNumber)), foldNumberText(text(a.plotNumber))];
  const [sb, pb] = [foldNumberText(text(b.sectionNumber)), foldNumberText(text(b.plotNumber))];
  return sa !== '' && pa !== '' && sa === sb && pa === pb;
}

/** Why two specifications look like one property, or null. */
export function duplicateReason(a: Specs, b: Specs): string | null {
  if (samePlot(a, b)) return 'رقم القطعة نفسه داخل المقاطعة';
  const district = foldCompareText(text(a.district));
  if (district === '' || district !== foldCompareText(text(b.district))) return null;
  const landmark = foldCompareText(text(a.landmark));
  const area = parseAmount(text(a.areaSqm));
  if (
    a.propertyType === b.propertyType &&
    landmark !== '' &&
    landmark === foldCompareText(text(b.landmark)) &&
    area.ok &&
    area.value > 0n &&
    sameAmount(b.areaSqm, text(a.areaSqm))
  ) {
    return 'النوع والحي والنقطة الدالة والمساحة نفسها';
  }
  return null;
}

// ---- criteria -----------------------------------------------------------------------

function without(criteria: Criteria, keys: string[]): Criteria {
  const out: Criteria = {};
  for (const [k, v] of Object.entries(criteria)) if (!keys.includes(k)) out[k] = v;
  return out;
}

/** The criteria without those that do not apply to the transaction type. */
export function criteriaForType(criteria: Criteria, transactionType: string): Criteria {
  const drop: string[] = [];
  if (transactionType !== 'mortgage') drop.push('mortgageYears');
  if (transactionType !== 'rent') drop.push('rentPaymentPeriod');
  if (transactionType !== 'swap') drop.push('swapMode');
  return without(criteria, drop);
}

/** The criteria without the location ones (`landmark`, `strategicPosition`). */
export function dropLocationCriteria(criteria: Criteria): Criteria {
  return without(criteria, ['landmark', 'strategicPosition']);
}

const PRIMARY = new Set(['district', 'services']);
const PRIMARY_RANGED = new Set(['frontageM', 'depthM', 'streetWidthM', 'constructionCondition']);

/** True for the criteria that pages show outside the section of further criteria. */
export function isPrimaryCriterion(key: string): boolean {
  return PRIMARY.has(key) || PRIMARY_RANGED.has(key.replace(/(?:Min|Max)$/, ''));
}

// Folding is the dearest step of a criteria match, and the texts met are few: the
// districts and options of the listings and the wishes of the requests. Each distinct
// text is folded once (the memo starts over when it grows large).
const foldedTexts = new Map<string, string>();
const FOLDED_TEXTS_LIMIT = 10_000;

function foldedOnce(text: string): string {
  let folded = foldedTexts.get(text);
  if (folded === undefined) {
    if (foldedTexts.size >= FOLDED_TEXTS_LIMIT) foldedTexts.clear();
    folded = foldForSearch(text);
    foldedTexts.set(text, folded);
  }
  return folded;
}

const LIST_SPECS = new Set(['amenities', 'services']);

/** True when the listing meets every criterion with a value; location criteria are
 * skipped. Throws the amount reader's message when a price, a bound or a measure
 * does not read. */
export function criteriaMatch(property: MatchProperty, criteria: Criteria, amounts: AmountCache): boolean {
  const offer = property.offer;
  const specs = property.specifications;
  const state = property.state;
  for (const [key, value] of Object.entries(criteria)) {
    if (key === 'landmark' || key === 'strategicPosition' || value === '' || value === null || value === undefined) continue;
    let ok: boolean;
    switch (key) {
      case 'transactionType':
        ok = offer.transactionType === value;
        break;
      case 'swapMode':
        ok = offer.transactionType === 'swap' && (offer.swap as { mode?: string } | undefined)?.mode === value;
        break;
      case 'marketStatus':
        ok = state.kind === 'listed' && state.marketStatus === value;
        break;
      case 'mortgageYears':
        ok = offer.transactionType === 'mortgage' && offer.mortgageYears === Number(value);
        break;
      case 'rentPaymentPeriod':
        ok = offer.rentPaymentPeriod === value;
        break;
      case 'priceMin':
      case 'priceMax': {
        if (offer.transactionType === 'rent' && !criteria.rentPaymentPeriod) continue;
        const price = amounts(offer, 'askingPrice', text(offer.askingPrice));
        const bound = amounts(criteria, key, value);
        ok = key === 'priceMin' ? price >= bound : price <= bound;
        break;
      }
      default: {
        const ranged = /^(.+)(Min|Max)$/.exec(key);
        const actual = specs[ranged ? ranged[1] : key];
        const present = actual !== null && actual !== undefined && actual !== '';
        if (ranged) {
          if (!present) {
            ok = false;
            break;
          }
          const measure = amounts(specs, ranged[1], text(actual));
          const bound = amounts(criteria, key, value);
          ok = ranged[2] === 'Min' ? measure >= bound : measure <= bound;
        } else if (LIST_SPECS.has(key)) {
          const list = Array.isArray(actual) ? (actual as string[]) : [];
          ok = value
            .split(',')
            .map((item) => item.trim())
            .filter(Boolean)
            .every((item) => list.includes(item));
        } else {
          ok = present && foldedOnce(text(actual)).includes(foldedOnce(value));
        }
      }
    }
    if (!ok) return false;
  }
  return true;
}

// ---- requests and listings ----------------------------------------------------------

function months(period: unknown): bigint {
  return BigInt(periodMonths[period as PaymentPeriod] ?? 1);
}

function isAvailable(property: MatchProperty): boolean {
  return property.state.kind === 'listed' && property.state.marketStatus === 'available';
}

// The listing's period months p and the request's c, and the price × c against the
// bounds × p.
function budgetTerms(request: ClientRequest, property: MatchProperty, amounts: AmountCache) {
  const p = property.offer.rentPaymentPeriod ? months(property.offer.rentPaymentPeriod) : 1n;
  const c = request.type === 'rent' ? months(request.period) : 1n;
  const price = amounts(property.offer, 'askingPrice', text(property.offer.askingPrice));
  const min = request.min ? amounts(request, 'min', request.min) : 0n;
  const max = amounts(request, 'max', request.max);
  const allowance = request.priceAllowance ? amounts(request, 'priceAllowance', request.priceAllowance) : 0n;
  return { p, c, price, min, max, allowance };
}

/** "same" when the listing suits the active request and is paid over the same period,
 * "alternative" when it suits but is paid over another period, else null. Throws the
 * amount reader's message for an amount that does not read. */
export function matchRequest(request: ClientRequest, property: MatchProperty, amounts: AmountCache): 'same' | 'alternative' | null {
  if (!request.active || !isAvailable(property)) return null;
  if (property.offer.transactionType !== request.type || property.specifications.propertyType !== request.propertyType) return null;
  if (request.maxArea) {
    const area = amounts(property.specifications, 'areaSqm', text(property.specifications.areaSqm));
    const limit = amounts(request, 'maxArea', request.maxArea) + (request.areaAllowance ? amounts(request, 'areaAllowance', request.areaAllowance) : 0n);
    if (area > limit) return null;
  }
  if (!criteriaMatch(property, request.criteria ?? {}, amounts)) return null;
  const { p, c, price, min, max, allowance } = budgetTerms(request, property, amounts);
  if (price * c < min * p || price * c > (max + allowance) * p) return null;
  return p === c ? 'same' : 'alternative';
}

export type Buckets = Map<string, MatchProperty[]>;

function bucketKey(transactionType: unknown, propertyType: unknown): string {
  return `${text(transactionType)}\u001f${text(propertyType)}`;
}

/** The listed, available properties in list order, by transaction and property type. */
export function bucketListings(properties: readonly MatchProperty[]): Buckets {
  const buckets: Buckets = new Map();
  for (const property of properties) {
    if (!isAvailable(property)) continue;
    const key = bucketKey(property.offer.transactionType, property.specifications.propertyType);
    let bucket = buckets.get(key);
    if (!bucket) buckets.set(key, (bucket = []));
    bucket.push(property);
  }
  return buckets;
}

type Match = (request: ClientRequest, property: MatchProperty) => 'same' | 'alternative' | null;

function bucketOf(request: ClientRequest, buckets: Buckets): MatchProperty[] {
  return request.active ? (buckets.get(bucketKey(request.type, request.propertyType)) ?? []) : [];
}

/** The number of "same" matches of a request, the match itself when there is exactly
 * one, and the number of alternatives. */
export function countMatches(request: ClientRequest, buckets: Buckets, match: Match): { count: number; only: MatchProperty | null; alternatives: number } {
  let count = 0;
  let alternatives = 0;
  let only: MatchProperty | null = null;
  for (const property of bucketOf(request, buckets)) {
    const result = match(request, property);
    if (result === 'same') {
      count += 1;
      only = count === 1 ? property : null;
    } else if (result === 'alternative') alternatives += 1;
  }
  return { count, only, alternatives };
}

/** The "same" and "alternative" listings of a request, each in the order of matches:
 * within budget and area first, nearer the wanted area, lower price per month, id. */
export function matchesOf(request: ClientRequest, buckets: Buckets, match: Match): { same: MatchProperty[]; alternative: MatchProperty[] } {
  const same: MatchProperty[] = [];
  const alternative: MatchProperty[] = [];
  for (const property of bucketOf(request, buckets)) {
    const result = match(request, property);
    if (result === 'same') same.push(property);
    else if (result === 'alternative') alternative.push(property);
  }
  const order = matchOrder(request);
  return { same: same.sort(order), alternative: alternative.sort(order) };
}

function matchOrder(request: ClientRequest): (a: MatchProperty, b: MatchProperty) => number {
  const amounts = makeAmountCache();
  const facts = new Map<MatchProperty, { within: boolean; distance: bigint; p: bigint; price: bigint }>();
  const factsOf = (property: MatchProperty) => {
    let f = facts.get(property);
    if (f) return f;
    const { p, c, price, min, max } = budgetTerms(request, property, amounts);
    const area = amounts(property.specifications, 'areaSqm', text(property.specifications.areaSqm));
    const wanted = request.maxArea ? amounts(request, 'maxArea', request.maxArea) : null;
    const within = price * c >= min * p && price * c <= max * p && (wanted === null || area <= wanted);
    const distance = wanted === null ? 0n : area > wanted ? area - wanted : wanted - area;
    facts.set(property, (f = { within, distance, p, price }));
    return f;
  };
  return (a, b) => {
    const fa = factsOf(a);
    const fb = factsOf(b);
    if (fa.within !== fb.within) return fa.within ? -1 : 1;
    if (fa.distance !== fb.distance) return fa.distance < fb.distance ? -1 : 1;
    const pa = fa.price * fb.p;
    const pb = fb.price * fa.p;
    if (pa !== pb) return pa < pb ? -1 : 1;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  };
}

/** The lines that explain why a listing suits a request: price, area, payment period
 * and, when criteria are set, that they are met. Throws the amount reader's message
 * for an amount that does not read. */
export function matchReasons(request: ClientRequest, property: MatchProperty): string[] {
  const amounts = makeAmountCache();
  const { p, c, price, max } = budgetTerms(request, property, amounts);
  const lines: string[] = [];
  const d = max - divideHalfUp(price * c, p);
  const equivalent = p !== c ? ' بالمعادل للمقارنة' : '';
  if (d < 0n) lines.push(`أعلى من الميزانية بـ ${formatSignedAmount(-d)} د.ع؛ ضمن هامش السعر${equivalent}`);
  else if (d === 0n) lines.push(`عند الحد الأعلى للميزانية${equivalent}`);
  else lines.push(`أقل من الحد الأعلى للميزانية بـ ${formatSignedAmount(d)} د.ع${equivalent}`);

  if (request.maxArea) {
    const area = amounts(property.specifications, 'areaSqm', text(property.specifications.areaSqm));
    const wanted = amounts(request, 'maxArea', request.maxArea);
    lines.push(
      area > wanted
        ? `المساحة ${formatSignedAmount(area)} م²؛ أكبر من المطلوب بـ ${formatSignedAmount(area - wanted)} م² ضمن هامش المساحة`
        : `المساحة ${formatSignedAmount(area)} م² ضمن المطلوب حتى ${formatSignedAmount(wanted)} م²`,
    );
  } else {
    lines.push('نوع العقار والمعاملة مطابقان');
  }

  const listingPeriod = property.offer.rentPaymentPeriod as PaymentPeriod | null | undefined;
  if (request.type === 'rent' && listingPeriod) {
    const asked = (request.period ?? 'monthly') as PaymentPeriod;
    lines.push(
      p === c
        ? `مدة التسديد نفسها: ${rentPeriodLabels[asked]}`
        : `التسديد ${rentPeriodLabels[listingPeriod]}؛ طلب الزبون ${rentPeriodLabels[asked]}، ويحتاج موافقته`,
    );
  }
  if (Object.values(request.criteria ?? {}).some((v) => v !== '' && v !== null && v !== undefined)) {
    lines.push('يستوفي المواصفات والخدمات المحددة في الطلب');
  }
  return lines;
}

// ---- twins --------------------------------------------------------------------------

/** The key two requests of one person share: the phone key, else the trimmed text. */
export function twinKey(phone: string): string {
  return phoneKey(phone) ?? phone.trim();
}

/** Another active request with the same phone key (or trimmed text), or undefined. */
export function activeTwin(request: ClientRequest, requests: readonly ClientRequest[]): ClientRequest | undefined {
  const key = twinKey(request.phone);
  return requests.find((r) => r.id !== request.id && r.active && twinKey(r.phone) === key);
}

/** An ended request of the same type with the same phone key, or undefined; none
 * without a phone key. */
export function endedTwin(request: ClientRequest, requests: readonly ClientRequest[]): ClientRequest | undefined {
  const key = phoneKey(request.phone);
  if (key === null) return undefined;
  return requests.find((r) => !r.active && r.type === request.type && phoneKey(r.phone) === key);
}
