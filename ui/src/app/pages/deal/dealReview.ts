// The deal dialog's figures without the screen: the form's values, the checks of the
// review, the payload of deal_close_public and the warning about a mistyped number of
// zeros. Money stays in big integers of thousandths.

import {
  amountNoteText,
  checkSwapTerms,
  formatThousandths,
  isAmountNote,
  normalizeAmountText,
  parseAmount,
  parseMortgageYears,
  phoneFieldError,
  phoneKey,
} from '../../../lib';
import type { Offer, PaymentPeriod, Specifications, SwapTerms, TransactionType } from '../../../lib';
import type { SwapDraft } from '../../../controls/SwapFields';

export const AMOUNT_MESSAGE = 'أدخل مبلغاً أكبر من صفر.';

/** The listing the dialog closes, as the workspace holds it. */
export interface DealProperty {
  id: string;
  version: number;
  specifications: Specifications;
  offer: Offer;
}

/** A counterpart the user picked from the listings: the payload needs its id and version. */
export interface Counterpart {
  id: string;
  version: number;
}

export type Currency = 'IQD' | 'USD';

export interface DealValues {
  currency: Currency;
  amount: string;
  period: PaymentPeriod;
  swap: SwapDraft | null;
  years: string;
  buyer: string;
  phone: string;
  pairBuyer: string;
  pairPhone: string;
}

/** The values the dialog opens with. */
export function initialDealValues(property: DealProperty): DealValues {
  const { offer } = property;
  return {
    currency: 'IQD',
    amount: offer.askingPrice,
    period: offer.rentPaymentPeriod ?? 'monthly',
    swap: offer.transactionType === 'swap' ? ((offer.swap as SwapDraft | undefined) ?? null) : null,
    years: offer.transactionType === 'mortgage' && offer.mortgageYears !== undefined ? String(offer.mortgageYears) : '',
    buyer: '',
    phone: '',
    pairBuyer: '',
    pairPhone: '',
  };
}

/** "المستأجر", "المشتري" or "الطرف المقابل": the other party of a deal of this type. */
export function partyWord(type: TransactionType): string {
  return type === 'rent' ? 'المستأجر' : type === 'sale' ? 'المشتري' : 'الطرف المقابل';
}

/** A swap in dinars has no amount field: the asking price is its amount. */
export function amountShown(type: TransactionType, currency: Currency): boolean {
  return type !== 'swap' || currency === 'USD';
}

export type DealField = 'amount' | 'buyer' | 'phone' | 'pairBuyer' | 'pairPhone';

export type Review =
  | { kind: 'error'; message: string }
  | { kind: 'fields'; errors: Partial<Record<DealField, string>> }
  | { kind: 'ready'; payload: Record<string, unknown>; amount: bigint; swap: SwapTerms | null };

// The amount in thousandths, or the reason it cannot be used.
function readAmount(text: string): { value: bigint } | { error: string } {
  if (isAmountNote(text)) return { error: amountNoteText(text) };
  if (normalizeAmountText(text).trim() === '') return { error: AMOUNT_MESSAGE };
  const read = parseAmount(text);
  if (!read.ok) return { error: read.message };
  return read.value > 0n ? { value: read.value } : { error: AMOUNT_MESSAGE };
}

const phoneText = (text: string) => phoneKey(text) ?? text.trim();

/** The review of the form: a dialog error (years, swap terms, a dinar swap without an
 * asking price), field errors, or the payload of deal_close_public with its keys in
 * the table's order. */
export function reviewDeal(property: DealProperty, v: DealValues, counterpart: Counterpart | null): Review {
  const type = property.offer.transactionType;
  let years: number | null = null;
  let swap: SwapTerms | null = null;
  try {
    if (type === 'mortgage') years = parseMortgageYears(v.years);
    if (type === 'swap') swap = checkSwapTerms(v.swap ?? {});
  } catch (failure) {
    return { kind: 'error', message: (failure as Error).message };
  }

  const errors: Partial<Record<DealField, string>> = {};
  const amount = readAmount(amountShown(type, v.currency) ? v.amount : property.offer.askingPrice);
  if ('error' in amount) {
    if (!amountShown(type, v.currency)) return { kind: 'error', message: AMOUNT_MESSAGE };
    errors.amount = amount.error;
  }
  if (v.buyer.trim() === '') errors.buyer = `اكتب اسم ${partyWord(type)}.`;
  const phone = phoneFieldError(v.phone, 'اكتب رقم الهاتف.');
  if (phone) errors.phone = phone;
  const pair = type === 'swap' && counterpart !== null;
  if (pair) {
    if (v.pairBuyer.trim() === '') errors.pairBuyer = 'اكتب اسم مالك هذا العقار.';
    const pairPhone = phoneFieldError(v.pairPhone, 'اكتب رقم هاتف المالك.');
    if (pairPhone) errors.pairPhone = pairPhone;
  }
  if (Object.keys(errors).length > 0 || 'error' in amount) return { kind: 'fields', errors };

  const payload: Record<string, unknown> = {};
  if (v.currency === 'USD') payload.currency = 'USD';
  if (swap) payload.swap = swap;
  payload.mortgageYears = type === 'mortgage' ? years : null;
  payload.propertyId = property.id;
  payload.expectedVersion = property.version;
  if (counterpart) {
    payload.counterpart = pair
      ? { propertyId: counterpart.id, expectedVersion: counterpart.version, buyer: v.pairBuyer.trim(), phone: phoneText(v.pairPhone) }
      : { propertyId: counterpart.id, expectedVersion: counterpart.version };
  }
  payload.type = type;
  payload.amount = formatThousandths(amount.value);
  payload.period = v.period;
  payload.buyer = v.buyer.trim();
  payload.phone = phoneText(v.phone);
  return { kind: 'ready', payload, amount: amount.value, swap };
}

/** True when a dinar amount (not a swap's) is more than five times the asking price or
 * less than a fifth of it, both above zero: probably a zero too many or too few. */
export function zerosWarned(type: TransactionType, currency: Currency, amount: bigint, askingPrice: string): boolean {
  if (type === 'swap' || currency !== 'IQD') return false;
  const asking = parseAmount(askingPrice);
  if (!asking.ok || asking.value <= 0n || amount <= 0n) return false;
  return amount > 5n * asking.value || 5n * amount < asking.value;
}
