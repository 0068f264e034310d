// The customer-safe facts of a listing, shared by the customer preview and the printed
// property sheet: only the offer's public terms and the specifications, so that the
// owner, documents, floor price, commission and notes cannot reach either.

import {
  amenityLabels,
  countPhrase,
  optionLabel,
  serviceLabels,
  specificationSections,
  swapTermsText,
  yearForms,
} from './catalog';
import type { Offer, Specifications } from './records';

/** One label and value of the details list; `wide` spans the list, `ltr` is a number
 * or measure shown left to right. */
export interface DetailPair {
  label: string;
  value: string;
  wide?: boolean;
  ltr?: boolean;
}

/** The public side of a listing. */
export interface PublicListing {
  id: string;
  specifications: Specifications;
  offer: Offer;
}

/** The details in order: the swap terms (only when prices are shown), the wanted
 * exchange (wide), the mortgage years, then every filled specification field in
 * section order with its option label. */
export function publicDetailPairs(property: PublicListing, showPrice = true): DetailPair[] {
  const { specifications: specs, offer } = property;
  const pairs: DetailPair[] = [];
  if (offer.transactionType === 'swap') {
    if (showPrice) pairs.push({ label: 'نوع البدل', value: swapTermsText(offer.swap) });
    if (offer.swapWanted) pairs.push({ label: 'المطلوب بالمقابل', value: offer.swapWanted, wide: true });
  }
  if (offer.transactionType === 'mortgage' && offer.mortgageYears) {
    pairs.push({ label: 'مدة الرهن', value: countPhrase(offer.mortgageYears, yearForms) });
  }
  for (const field of specificationSections.flatMap((s) => s.fields)) {
    const value = specs[field.key];
    if (value === null || value === undefined || value === '') continue;
    const pair: DetailPair = { label: field.label, value: optionLabel(field.key, value) };
    if (field.type) pair.ltr = true;
    pairs.push(pair);
  }
  return pairs;
}

/** The amenity labels, then the service labels; a key the catalog does not know shows
 * as itself. */
export function publicTags(specs: Pick<Specifications, 'amenities' | 'services'>): string[] {
  return [
    ...(specs.amenities ?? []).map((key) => amenityLabels[key] ?? key),
    ...(specs.services ?? []).map((key) => serviceLabels[key] ?? key),
  ];
}
