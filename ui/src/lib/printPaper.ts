// The paper of printed receipts, remembered on this computer.

export const paperSizes = [
  ['a5', 'ورق A5 (نصف A4)'],
  ['a4', 'ورق A4'],
  ['80mm', 'طابعة حرارية 80 مم (تجريبي)'],
] as const;

export type PaperSize = (typeof paperSizes)[number][0];

const PAPER_KEY = 'quarn-receipt-paper';

/** The stored paper choice; "a5" when none of the three is stored or storage fails. */
export function loadPaper(): PaperSize {
  try {
    const stored = globalThis.localStorage?.getItem(PAPER_KEY);
    return paperSizes.some(([size]) => size === stored) ? (stored as PaperSize) : 'a5';
  } catch {
    return 'a5';
  }
}

/** Stores the paper choice; a storage failure is ignored. */
export function savePaper(choice: PaperSize): void {
  try {
    globalThis.localStorage?.setItem(PAPER_KEY, choice);
  } catch {
    // The choice is only a convenience; the next print asks again.
  }
}

/** The page length in millimetres of an 80 mm receipt `height` CSS pixels tall. */
export function receiptLengthMm(height: number): number {
  return Math.ceil((height * 25.4) / 96) + 16;
}
