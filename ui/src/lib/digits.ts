// Digit and mark clean-up shared by the amount, date and phone readers.

const ARABIC_INDIC_ZERO = 0x0660;
const EASTERN_ARABIC_INDIC_ZERO = 0x06f0;

/** The text with Arabic-Indic (U+0660..U+0669) and Eastern Arabic-Indic
 * (U+06F0..U+06F9) digits replaced by ASCII digits; everything else unchanged. */
export function toLatinDigits(text: string): string {
  return text.replace(/[\u0660-\u0669\u06f0-\u06f9]/g, (d) => {
    const cp = d.charCodeAt(0);
    const base = cp >= EASTERN_ARABIC_INDIC_ZERO ? EASTERN_ARABIC_INDIC_ZERO : ARABIC_INDIC_ZERO;
    return String.fromCharCode(0x30 + cp - base);
  });
}

// The invisible marks that typed or pasted numbers carry: LRM, RLM, ALM and BOM.
const DIRECTION_MARKS = /[\u200e\u200f\u061c\ufeff]/g;

/** The text with ASCII digits and without the invisible direction marks, trimmed. */
export function cleanTypedNumber(text: string): string {
  return toLatinDigits(text).replace(DIRECTION_MARKS, '').trim();
}
