// Folding of Arabic text, so that written variants of one word compare equal. The
// core folds the same way for its own search; ui/src/shared/fold-cases.json keeps the
// two in step.

import { toLatinDigits } from './digits';

/** The text trimmed, with ASCII digits, "أ", "إ" and "آ" as "ا", without harakat
 * (U+064B..U+065F) and tatweel (U+0640), in lower case. */
export function foldText(text: string): string {
  return toLatinDigits(text.trim())
    .replace(/[أإآ]/g, 'ا')
    .replace(/[\u064b-\u065f\u0640]/g, '')
    .toLowerCase();
}

/** The folded text with "ة" as "ه" and "ى" as "ي": the form that searches compare. */
export function foldForSearch(text: string): string {
  return foldText(text).replace(/ة/g, 'ه').replace(/ى/g, 'ي');
}

/** A text in the form that duplicate checks compare: ASCII digits, without direction
 * and zero-width marks, white space and the commas "," and "٬", the first "٫" as "." (as the core folds),
 * folded. */
export function foldCompareText(text: string): string {
  return foldText(
    toLatinDigits(text)
      .replace(/[\u200b-\u200f\u061c\u202a-\u202e\u2066-\u2069\ufeff]/g, '')
      .replace(/[٬,\s]/g, '')
      .replace('٫', '.'),
  );
}

/** A section or plot number in comparable form: foldCompareText, "\" and "／" as "/",
 * and every run of digits without its leading zeros, so that "012/07" and "12/7" are
 * one number. */
export function foldNumberText(text: string): string {
  return foldCompareText(text)
    .replace(/[\\\uff0f]/g, '/')
    .replace(/\d+/g, (run) => run.replace(/^0+(?=\d)/, ''));
}
