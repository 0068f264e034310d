// Whether a receipt print is a copy, and the marks this computer keeps of the receipts
// it printed. The core counts prints too, but a count can fail; the local marks make
// sure this computer still marks its second print as a copy.

import type { Receipt } from '../../lib';

/** A receipt as the deal record carries it, with its print record when printed. */
export interface PrintedReceipt extends Receipt {
  prints?: number;
  printedAt?: string | null;
  lastPrintedAt?: string | null;
}

/** The parts of a deal record that the receipt print reads. */
export interface PrintDeal {
  id: string;
  type?: string | null;
  title?: string;
  buyer?: string;
  phone?: string;
  propertyId?: string;
  currency?: string | null;
  receipts?: PrintedReceipt[];
}

export const MARKS_KEY = 'quarn-printed-receipts';
const MAX_MARKS = 5000;

/** The marks kept on this computer; an empty list when storage fails or holds
 * anything but a JSON list (texts only are kept). */
export function readMarks(): string[] {
  try {
    const stored = JSON.parse(globalThis.localStorage?.getItem(MARKS_KEY) ?? '[]') as unknown;
    return Array.isArray(stored) ? stored.filter((m): m is string => typeof m === 'string') : [];
  } catch {
    return [];
  }
}

/** Adds `key` once, keeping the newest 5000 marks; a storage failure is ignored. */
export function addMark(key: string): void {
  const marks = readMarks();
  if (marks.includes(key)) return;
  marks.push(key);
  try {
    globalThis.localStorage?.setItem(MARKS_KEY, JSON.stringify(marks.slice(-MAX_MARKS)));
  } catch {
    // The core's count still marks later prints on every computer.
  }
}

/** The mark of a receipt: its id, with "#" and the number of corrections once corrected. */
export function receiptKey(receipt: Pick<PrintedReceipt, 'id' | 'corrections'>): string {
  const corrections = receipt.corrections?.length ?? 0;
  return corrections > 0 ? `${receipt.id}#${corrections}` : receipt.id;
}

/** "3FA85F-3": the deal id's first six characters in upper case and the receipt's
 * position in the deal counted from 1. */
export function receiptNumber(dealId: string, index: number): string {
  return `${dealId.slice(0, 6).toUpperCase()}-${index + 1}`;
}

function moment(text: string): number {
  return Date.parse(text);
}

/** Whether the receipt was printed before, by the deal record and this computer's
 * marks: a receipt missing from the deal by its id mark; a corrected one when it was
 * printed at or after its last correction; an uncorrected one once printed; either
 * when this computer marked its key. */
export function printedBefore(deal: PrintDeal, receiptId: string, marks: readonly string[]): boolean {
  const receipt = deal.receipts?.find((r) => r.id === receiptId);
  if (!receipt) return marks.includes(receiptId);
  const corrections = receipt.corrections ?? [];
  if (corrections.length > 0) {
    const printed = receipt.lastPrintedAt ?? receipt.printedAt;
    if (printed && moment(printed) >= moment(corrections[corrections.length - 1].at)) return true;
  } else if (receipt.printedAt) {
    return true;
  }
  return marks.includes(receiptKey(receipt));
}

const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const EMOJI =
  /(?:\p{Regional_Indicator}{1,2}|\p{Extended_Pictographic}(?:\ufe0f|\p{Emoji_Modifier}|\u200d\p{Extended_Pictographic}|\u200d)*)/gu;

/** The buyer's name as the receipt prints it: bidirectional controls removed, emoji
 * sequences replaced by a blank, white space collapsed and trimmed. */
export function cleanName(name: string): string {
  return name.replace(BIDI_CONTROLS, '').replace(EMOJI, ' ').replace(/\s+/g, ' ').trim();
}
