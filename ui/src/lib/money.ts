// Money amounts as exact big integers of thousandths (rates in millionths). Nothing
// here converts an amount to a floating-point number: the reading rules match the
// core's, so a text the core refuses is refused here with the same message.

import { cleanTypedNumber } from './digits';

/** The largest scaled value any amount or rate may hold. */
export const MAX_SCALED = 999_999_999_999_999_999n;

export const TOO_LARGE_MESSAGE = 'المبلغ أكبر من الحد المدعوم.';

/** The refusal of a text that is not a positive decimal with at most `decimals` places. */
export function decimalsMessage(decimals: number): string {
  return `أدخل رقماً موجباً بدقة حتى ${decimals} منازل عشرية.`;
}

/** The answer of a reader: the value, or the Arabic reason it was refused. */
export type Reading<T> = { ok: true; value: T } | { ok: false; message: string };

const NOTE_MARK = '!';

/** An amount field's note: the reason its text could not be read, behind the marker "!". */
export function makeAmountNote(reason: string): string {
  return NOTE_MARK + reason;
}

/** True when the value is an amount note rather than an amount text. */
export function isAmountNote(value: string): boolean {
  return value.startsWith(NOTE_MARK);
}

/** The reason held by an amount note; "" for a plain amount text. */
export function amountNoteText(value: string): string {
  return isAmountNote(value) ? value.slice(NOTE_MARK.length) : '';
}

const THOUSANDS_GROUPS = /^[1-9]\d{0,2}(?:,\d{3})+$/;
const DECIMAL_COMMA = /^\d+,\d{1,3}$/;

/** The typed amount in plain form (ASCII digits and an optional point). Never fails: a
 * text it cannot make sense of comes back partly rewritten, for parseAmount to refuse.
 * A "," is a thousands separator when the digits are grouped by threes, and a decimal
 * comma ("12,5") only when nothing else in the text marks groups. */
export function normalizeAmountText(text: string): string {
  const cleaned = cleanTypedNumber(text);
  const grouped = /[\u066c\s]/.test(cleaned);
  const rewritten = cleaned
    .replace(/\s+/g, ',')
    .replace(/[\u066c\u060c]/g, ',')
    .replace(/\u066b/g, '.');

  const parts = rewritten.split('.');
  if (parts.length > 2) return rewritten;
  const [whole, fraction] = parts;
  if (fraction !== undefined && fraction.includes(',')) return rewritten;
  if (!whole.includes(',')) return rewritten;
  if (THOUSANDS_GROUPS.test(whole)) {
    const digits = whole.replace(/,/g, '');
    return fraction === undefined ? digits : `${digits}.${fraction}`;
  }
  if (fraction === undefined && !grouped && DECIMAL_COMMA.test(whole)) return whole.replace(',', '.');
  return rewritten;
}

const PLAIN_AMOUNT = /^\d+(?:\.\d+)?$/;

/** Reads an amount (decimals 3) or a rate (decimals 6) into its scaled value, the
 * amount times 10^decimals. Refuses, with the Arabic message the core gives, a text
 * that is not a positive decimal with 1 to `decimals` places, and a value above
 * MAX_SCALED. An amount note is refused with its own reason. */
export function parseAmount(text: string, decimals = 3): Reading<bigint> {
  if (isAmountNote(text)) return { ok: false, message: amountNoteText(text) };
  const plain = PLAIN_AMOUNT.test(text) ? text : normalizeAmountText(text);
  const match = new RegExp(`^(\\d+)(?:\\.(\\d{1,${decimals}}))?$`).exec(plain);
  if (!match) return { ok: false, message: decimalsMessage(decimals) };
  const fraction = (match[2] ?? '').padEnd(decimals, '0');
  const value = BigInt(match[1]) * 10n ** BigInt(decimals) + BigInt(fraction || '0');
  if (value > MAX_SCALED) return { ok: false, message: TOO_LARGE_MESSAGE };
  return { ok: true, value };
}

function splitThousandths(scaled: bigint): { negative: boolean; whole: bigint; fraction: string } {
  const negative = scaled < 0n;
  const magnitude = negative ? -scaled : scaled;
  return { negative, whole: magnitude / 1000n, fraction: (magnitude % 1000n).toString().padStart(3, '0') };
}

/** The amount text the core stores: the whole part, "." and exactly three decimals,
 * with a leading "-" when negative ("-1.500"). */
export function formatThousandths(scaled: bigint): string {
  const { negative, whole, fraction } = splitThousandths(scaled);
  return `${negative ? '-' : ''}${whole}.${fraction}`;
}

function groupDigits(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+$)/g, ',');
}

// Display of a non-negative scaled amount: grouped whole part, decimals without
// trailing zeros.
function displayMagnitude(magnitude: bigint): string {
  const { whole, fraction } = splitThousandths(magnitude);
  const decimals = fraction.replace(/0+$/, '');
  return groupDigits(whole.toString()) + (decimals ? `.${decimals}` : '');
}

/** Display text of an amount text: "1500000.000" gives "1,500,000", "2.50" gives "2.5".
 * A leading "-" is kept. A text that does not read as an amount comes back unchanged. */
export function formatAmount(amountText: string): string {
  const negative = amountText.startsWith('-');
  const read = parseAmount(negative ? amountText.slice(1) : amountText);
  if (!read.ok) return amountText;
  return (negative && read.value !== 0n ? '-' : '') + displayMagnitude(read.value);
}

/** Display text of a signed scaled amount, with U+2212 as the minus sign. */
export function formatSignedAmount(scaled: bigint): string {
  return scaled < 0n ? `\u2212${displayMagnitude(-scaled)}` : displayMagnitude(scaled);
}

/** a ÷ b rounded half up (towards the larger value at an exact half), on big integers.
 * Throws a RangeError when b is not positive: a divisor is never typed by the user. */
export function divideHalfUp(a: bigint, b: bigint): bigint {
  if (b <= 0n) throw new RangeError('divideHalfUp needs a positive divisor');
  const n = a + b / 2n;
  const q = n / b;
  // BigInt division truncates towards zero; step down to the floor for negatives.
  return n % b !== 0n && n < 0n ? q - 1n : q;
}

const UNIT = 1000n; // thousandths in one dinar
const RENT_HINT_LIMIT = 50_000n * UNIT;
const PRICE_HINT_LIMIT = 1_000_000n * UNIT;
const HINT_LOW = 5_000_000n;
const HINT_HIGH = 50_000_000_000n;

// "250 مليون": the largest scale that fits, with up to three decimals.
function shortForm(units: bigint): string {
  const [scale, word] =
    units >= 1_000_000_000n ? [1_000_000_000n, 'مليار'] : units >= 1_000_000n ? [1_000_000n, 'مليون'] : [1000n, 'ألف'];
  return `${displayMagnitude(divideHalfUp(units * 1000n, scale))} ${word}`;
}

/** "" or a question proposing the amount the user probably meant when a price looks
 * typed in thousands or millions: a rent below 50,000 or another price below
 * 1,000,000. "" for a text that does not read, for zero, and for amounts below one
 * dinar, whose proposal would be zero. */
export function amountHint(transactionType: string, amountText: string): string {
  const read = parseAmount(amountText);
  if (!read.ok || read.value <= 0n) return '';
  const amount = read.value;
  if (transactionType === 'rent') {
    if (amount >= RENT_HINT_LIMIT) return '';
    return `هل تقصد ${displayMagnitude(amount * 1000n)} د.ع؟`;
  }
  if (amount >= PRICE_HINT_LIMIT) return '';
  const units = amount / UNIT;
  if (units === 0n) return '';
  let candidates = [units * 1000n, units * 1_000_000n].filter((c) => c >= HINT_LOW && c <= HINT_HIGH);
  if (candidates.length === 0) candidates = [units < 1000n ? units * 1_000_000n : units * 1000n];
  const offers = candidates.map((c) => `${displayMagnitude(c * UNIT)} د.ع (${shortForm(c)})`);
  return `هل تقصد ${offers.join(' أو ')}؟`;
}

// A unit word at the end of an area, after a digit, with the blanks before it and one
// final point; longer words first so that "متر مربع" is not cut to "متر".
const AREA_UNIT = /(\d)\s*(?:م²|م2|مترمربع|متر مربع|متر|م|m²|m2|sqm|m)\.?$/i;

/** An area text with its trailing unit word removed, then normalised as an amount
 * ("١٢٠ م²" gives "120"). Never fails; parseAmount refuses what is left unreadable. */
export function parseAreaText(text: string): string {
  return normalizeAmountText(cleanTypedNumber(text).replace(AREA_UNIT, '$1'));
}
