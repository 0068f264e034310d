// The plain text of listings: one listing for copying, and the WhatsApp message that
// offers a client several listings.

import {
  amenityLabels,
  countPhrase,
  matchingPropertyForms,
  optionLabel,
  propertyTitle,
  rentPeriodAdverbs,
  specificationSections,
  swapTermsText,
  transactionOfferLabels,
  yearForms,
} from './catalog';
import { displayNumber } from './displayNumber';
import { formatAmount } from './money';
import type { Offer, PaymentPeriod, Specifications } from './records';

/** A listing as the texts read it. */
export interface ListingForText {
  id: string;
  specifications: Specifications;
  offer: Offer;
}
/** The office facts the texts end with. */
export interface OfficeForText {
  name: string;
  phone?: string | null;
  footer?: string | null;
}

const SHORT_LABELS: Record<string, string> = {
  landmark: 'الموقع',
  frontageM: 'الواجهة',
  depthM: 'النزال',
  streetWidthM: 'عرض الشارع',
  deedType: 'نوع السند',
};

function heading(property: ListingForText): string {
  return `${propertyTitle(property)} — ${transactionOfferLabels[property.offer.transactionType] ?? ''}`;
}

function areaLine(property: ListingForText): string {
  return `المساحة: ${formatAmount(property.specifications.areaSqm)} م²`;
}

function priceText(offer: Offer): string {
  const adverb = offer.rentPaymentPeriod ? ` ${rentPeriodAdverbs[offer.rentPaymentPeriod as PaymentPeriod]}` : '';
  return `${formatAmount(offer.askingPrice)} د.ع${adverb}`;
}

function priceLine(offer: Offer): string {
  return `${offer.transactionType === 'swap' ? 'القيمة التقديرية للعقار' : 'السعر المعلن'}: ${priceText(offer)}`;
}

function officeLines(office: OfficeForText): string[] {
  return [office.name, office.phone ? `للاستفسار: ${office.phone}` : ''];
}

/** The text of one listing: heading, area, swap terms, mortgage years, every filled
 * specification, amenities, price and the office's name, phone and footer, one per
 * line, without empty lines. */
export function advertText(property: ListingForText, office: OfficeForText): string {
  const { specifications: specs, offer } = property;
  const lines = [heading(property), areaLine(property)];
  if (offer.transactionType === 'swap') {
    lines.push(swapTermsText(offer.swap));
    if (offer.swapWanted) lines.push(`المطلوب بالمقابل: ${offer.swapWanted}`);
  }
  if (offer.transactionType === 'mortgage' && offer.mortgageYears) {
    lines.push(`مدة الرهن: ${countPhrase(offer.mortgageYears, yearForms)}`);
  }
  for (const field of specificationSections.flatMap((s) => s.fields)) {
    if (field.key === 'district' || field.key === 'areaSqm') continue;
    const value = specs[field.key];
    if (value === null || value === undefined || value === '') continue;
    const label = SHORT_LABELS[field.key] ?? field.label.replace(/\s*\([^()]*\)$/, '');
    lines.push(`${label}: ${optionLabel(field.key, value)}${field.type === 'decimal' ? ' م' : ''}`);
  }
  if (specs.amenities.length > 0) lines.push(`المرافق: ${specs.amenities.map((a) => amenityLabels[a] ?? a).join('، ')}`);
  lines.push(priceLine(offer), ...officeLines(office), office.footer ?? '');
  return lines.filter((line) => line.trim() !== '').join('\n');
}

/** The four lines of one listing inside the matches message; `number` is the listing's
 * number in the message, from 1. */
export function listingSummaryLines(property: ListingForText, number: number): string[] {
  const { offer } = property;
  const price = offer.transactionType === 'rent' ? `الإيجار: ${priceText(offer)}` : priceLine(offer);
  return [`${number}. ${heading(property)}`, areaLine(property), price, `رقم العقار: ${displayNumber(property.id)}`];
}

const RLM = '\u200f';

/** The WhatsApp message offering `properties` to a client: greeting, count, each
 * listing's summary, the office; every non-empty line begins with U+200F so that it
 * keeps right-to-left order in the messaging program. */
export function matchesMessage(properties: readonly ListingForText[], office: OfficeForText, clientName: string): string {
  const name = clientName.trim().split(/\s+/).filter(Boolean).join(' ');
  const lines = [name ? `مرحباً ${name}،` : 'مرحباً،', `${countPhrase(properties.length, matchingPropertyForms)} لطلبك:`, ''];
  properties.forEach((property, i) => lines.push(...listingSummaryLines(property, i + 1), ''));
  lines.push(...officeLines(office));
  const kept: string[] = [];
  for (const line of lines) {
    if (line === '' && (kept.length === 0 || kept[kept.length - 1] === '')) continue;
    kept.push(line);
  }
  while (kept.length > 0 && kept[kept.length - 1] === '') kept.pop();
  return kept.map((line) => (line === '' ? line : RLM + line)).join('\n');
}
