// The directory's local test of one row against the typed search and the filters, used
// while the core's search has not answered (or answered nothing) for the same text.

import {
  compactPhone,
  displayNumber,
  foldForSearch,
  foldNumberText,
  foldText,
  parseAmount,
  propertyTypeLabels,
  transactionOfferLabels,
  transactionTypeLabels,
} from '../../lib';
import type { PropertyType } from '../../lib';
import type { DirectoryProperty, Filters } from './directoryView';

const TYPE_WORDS: Record<PropertyType, string[]> = {
  house: ['دار', 'بيت', 'منزل'],
  apartment: ['شقه'],
  land: ['ارض'],
  shop: ['محل', 'دكان'],
  building: ['عماره', 'بنايه'],
};
const EXTRA_TYPE_TEXT: Partial<Record<PropertyType, string>> = {
  house: 'دار سكني بيت منزل',
  shop: 'دكان',
  building: 'بناية',
};

const searchable = new WeakMap<DirectoryProperty, string>();

/** The search-folded text a row is searched in, built once per row object. */
function searchableText(row: DirectoryProperty): string {
  let text = searchable.get(row);
  if (text === undefined) {
    const { specifications: s, offer } = row;
    const owner = (row as { ownerName?: string }).ownerName;
    const parts = [
      s.district,
      s.landmark,
      owner,
      propertyTypeLabels[s.propertyType],
      EXTRA_TYPE_TEXT[s.propertyType],
      transactionTypeLabels[offer.transactionType],
      transactionOfferLabels[offer.transactionType],
      offer.transactionType === 'swap' ? offer.swapWanted : undefined,
      offer.notes,
    ];
    text = foldForSearch(parts.filter(Boolean).join(' '));
    searchable.set(row, text);
  }
  return text;
}

function typeOfWord(word: string): PropertyType | null {
  const bare = word.startsWith('ال') && word.length - 2 >= 3 ? word.slice(2) : word;
  for (const [type, words] of Object.entries(TYPE_WORDS)) {
    if (words.includes(word) || words.includes(bare)) return type as PropertyType;
  }
  return null;
}

const AREA_UNITS = ['م²', 'م2', 'مترمربع', 'متر', 'م', 'm²', 'm2', 'sqm'];

function areaQuery(folded: string): string | null {
  const bare = folded.replace(/\s+/g, '');
  for (const unit of AREA_UNITS) {
    if (bare.endsWith(unit)) {
      const number = bare.slice(0, -unit.length);
      return /^\d+(?:\.\d+)?$/.test(number) ? number : null;
    }
  }
  return null;
}

function matchesText(row: DirectoryProperty, folded: string): boolean {
  const hay = searchableText(row);
  const number = displayNumber(row.id).toLowerCase();
  const product = /^quarn[\s·:-]*/.exec(folded);
  const rest = product ? folded.slice(product[0].length) : folded;
  if (rest.length >= 4 && number.startsWith(rest)) return true;
  if (product && rest === number) return true;
  const words = foldForSearch(rest)
    .split(/\s+/)
    .filter((w) => w !== '' && w !== 'في');
  const typeWords = words.filter((w) => typeOfWord(w) !== null);
  if (typeWords.length) {
    return (
      typeWords.every((w) => typeOfWord(w) === row.specifications.propertyType) &&
      words.filter((w) => typeOfWord(w) === null).every((w) => hay.includes(w))
    );
  }
  const whole = foldForSearch(rest);
  return hay.includes(whole) || (words.length >= 2 && words.every((w) => hay.includes(w)));
}

/** Whether a row passes the typed search by the local rules (phone, area, number or words). */
export function matchesSearch(row: DirectoryProperty, search: string): boolean {
  const folded = foldText(search);
  if (folded === '') return true;
  const phone = compactPhone(folded).replace(/^\+/, '');
  if (/^\d{7,}$/.test(phone)) return false; // owner phones are not in the list: the core decides
  const area = areaQuery(folded);
  if (area !== null) {
    const value = Number(row.specifications.areaSqm);
    return area.includes('.') ? value === Number(area) : Math.round(value) === Number(area);
  }
  const numberText = folded.replace(/\s+/g, '').replace(/\\/g, '/');
  if (/^\d+(?:\/\d+)?$/.test(numberText) || /^\d+\.\d+$/.test(numberText)) {
    const value = foldNumberText(numberText);
    const s = row.specifications;
    return (
      (s.plotNumber !== null && foldNumberText(s.plotNumber) === value) ||
      (s.sectionNumber !== null && foldNumberText(s.sectionNumber) === value) ||
      (!numberText.includes('/') && Number(numberText) === Number(s.areaSqm)) ||
      displayNumber(row.id).toLowerCase() === numberText ||
      searchableText(row).includes(numberText)
    );
  }
  return matchesText(row, folded);
}

function amount(text: string | null | undefined): bigint | null {
  const read = parseAmount(text ?? '');
  return read.ok ? read.value : null;
}

/** Whether a row meets every non-empty filter; location criteria are not filtered by. */
export function matchesFilters(row: DirectoryProperty, filters: Filters): boolean {
  const { offer, state } = row;
  const spec = row.specifications as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(filters)) {
    if (!value || key === 'landmark' || key === 'strategicPosition') continue;
    switch (key) {
      case 'transactionType':
        if (offer.transactionType !== value) return false;
        continue;
      case 'swapMode':
        if (offer.transactionType !== 'swap' || offer.swap?.mode !== value) return false;
        continue;
      case 'marketStatus':
        if (state.kind !== 'listed' || state.marketStatus !== value) return false;
        continue;
      case 'mortgageYears':
        if (offer.transactionType !== 'mortgage' || offer.mortgageYears !== Number(value)) return false;
        continue;
      case 'rentPaymentPeriod':
        if (offer.rentPaymentPeriod !== value) return false;
        continue;
      case 'priceMin':
      case 'priceMax': {
        if (offer.transactionType === 'rent' && !filters.rentPaymentPeriod) continue;
        const price = amount(offer.askingPrice);
        const bound = amount(value);
        if (price === null || bound === null) return false;
        if (key === 'priceMin' ? price < bound : price > bound) return false;
        continue;
      }
      case 'amenities':
      case 'services': {
        const held = (spec[key] as string[] | undefined) ?? [];
        if (!value.split(',').filter(Boolean).every((item) => held.includes(item))) return false;
        continue;
      }
    }
    if (key.endsWith('Min') || key.endsWith('Max')) {
      const field = spec[key.slice(0, -3)];
      const have = field === null || field === undefined || field === '' ? null : amount(String(field));
      const bound = amount(value);
      if (have === null || bound === null) return false;
      if (key.endsWith('Min') ? have < bound : have > bound) return false;
      continue;
    }
    const field = spec[key];
    if (field === null || field === undefined || field === '') return false;
    if (!foldForSearch(String(field)).includes(foldForSearch(value))) return false;
  }
  return true;
}

/** The directory's local test of a row: the search and every filter. */
export function matchRow(row: DirectoryProperty, search: string, filters: Filters): boolean {
  return matchesSearch(row, search) && matchesFilters(row, filters);
}
