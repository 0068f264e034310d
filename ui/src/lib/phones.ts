// Phone numbers as typed by the office: the compact form that is stored, the
// international form of a chat link, and the key by which two requests are found to
// belong to one person.

import { toLatinDigits } from './digits';

const COMPACT_DROPS = /[\s\-–()[\]./\u200e\u200f\u061c\ufeff\u200b\u202a-\u202e\u2066-\u2069]/g;

/** The number trimmed, with ASCII digits, and without blanks, dashes, brackets, points,
 * slashes and invisible direction marks. A leading "+" is kept. */
export function compactPhone(text: string): string {
  return toLatinDigits(text.trim()).replace(COMPACT_DROPS, '');
}

const INTERNATIONAL_MARKS = /[\u200e\u200f\u061c\u202a-\u202e\u2066-\u2069\ufeff]/g;
const INTERNATIONAL_SEPARATORS = /[\s\-–()[\]]/g;

/** The number in international form: an Iraqi mobile (with or without "0", "964",
 * "+964" or "00964") as "+964" and its 10 digits, another "+" or "00" number of 8 to
 * 15 digits as "+" and the digits; null for anything else. */
export function internationalPhone(text: string): string | null {
  const t = toLatinDigits(text.replace(INTERNATIONAL_MARKS, '')).replace(INTERNATIONAL_SEPARATORS, '');
  const mobile = /^(?:\+964|00964|964|0)?(7\d{9})$/.exec(t);
  if (mobile) return `+964${mobile[1]}`;
  const other = /^(?:\+|00)(\d{8,15})$/.exec(t);
  return other ? `+${other[1]}` : null;
}

/** The phone key: an Iraqi mobile as "0" and its 10 digits however it was written,
 * another number of 7 to 15 digits in compact form (with its "+"); null when the
 * text holds anything but digits after the compact clean-up, or has no usable length. */
export function phoneKey(text: string): string | null {
  const compact = compactPhone(text);
  const plus = compact.startsWith('+');
  const digits = plus ? compact.slice(1) : compact;
  if (!/^\d+$/.test(digits)) return null;

  const international = plus
    ? digits.startsWith('964')
    : digits.startsWith('00964') || /^964(?:7|07)/.test(digits);
  if (international) {
    const national = digits.replace(/^(?:00)?964/, '').replace(/^0/, '');
    if (national.startsWith('7')) return national.length === 10 ? `0${national}` : null;
  }
  if (!plus && digits.startsWith('07')) return digits.length === 11 ? digits : null;
  if (!plus && digits.startsWith('7') && digits.length === 10) return `0${digits}`;
  if (digits.length >= 7 && digits.length <= 15) return plus ? `+${digits}` : digits;
  return null;
}
