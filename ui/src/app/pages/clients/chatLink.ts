// The WhatsApp message of the matches dialog: the chat number of a client's phone, the
// click-to-chat link, and the length check that decides which listings still fit in
// one link without rebuilding the link for each candidate.

import {
  divideHalfUp,
  listingSummaryLines,
  matchesMessage,
  parseAmount,
  periodMonths,
  phoneKey,
} from '../../../lib';
import type { ListingForText, OfficeForText, PaymentPeriod } from '../../../lib';

/** The click-to-chat address the number follows; a build setting. */
export const CHAT_ADDRESS: string = __QUARN_CHAT_ADDRESS__;
/** The longest link the dialog hands to the browser. */
export const LINK_LIMIT = 2000;
/** The most listings one message offers. */
export const MESSAGE_LIMIT = 5;

/** "964" and the ten digits after the 0 of an Iraqi mobile (by its phone key); null
 * for any other phone. */
export function chatNumber(phone: string): string | null {
  const key = phoneKey(phone);
  return key !== null && /^07\d{9}$/.test(key) ? `964${key.slice(1)}` : null;
}

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** The text with every lone surrogate replaced by U+FFFD, so that encoding never throws. */
export function wellFormed(text: string): string {
  const native = (text as { toWellFormed?: () => string }).toWellFormed;
  return typeof native === 'function' ? native.call(text) : text.replace(LONE_SURROGATE, '\ufffd');
}

/** The percent-encoded form of a text, made well formed first. */
export function encodeText(text: string): string {
  return encodeURIComponent(wellFormed(text));
}

/** The chat link for a chat number and a message. */
export function chatLink(number: string, message: string, address: string = CHAT_ADDRESS): string {
  return `${address}${number}?text=${encodeText(message)}`;
}

/** Link lengths without building links: each listing's encoded summary length, and
 * per selection size the length of one real link of that size less its listings'
 * lengths. Made for one list of listings, office and client; null number: no link. */
export class LinkMeasure {
  private readonly lengths = new Map<string, number>();
  private readonly bases = new Map<number, number>();

  constructor(
    private readonly listings: readonly ListingForText[],
    private readonly office: OfficeForText,
    private readonly client: string,
    private readonly number: string | null,
    private readonly address: string = CHAT_ADDRESS,
  ) {}

  /** The encoded length of a listing's summary lines, numbered as the first item. */
  lengthOf(listing: ListingForText): number {
    let n = this.lengths.get(listing.id);
    if (n === undefined) {
      n = encodeText(listingSummaryLines(listing, 1).join('')).length;
      this.lengths.set(listing.id, n);
    }
    return n;
  }

  private base(size: number): number {
    let n = this.bases.get(size);
    if (n === undefined) {
      const sample = this.listings.slice(0, size);
      const link = chatLink(this.number ?? '', matchesMessage(sample, this.office, this.client), this.address);
      n = link.length - sample.reduce((sum, l) => sum + this.lengthOf(l), 0);
      this.bases.set(size, n);
    }
    return n;
  }

  /** The link length of a selection, from the cached lengths. */
  linkLength(selection: readonly ListingForText[]): number {
    return this.base(selection.length) + selection.reduce((sum, l) => sum + this.lengthOf(l), 0);
  }

  /** Whether a selection fits: at most five listings, and with a link one of at most
   * 2000 characters. */
  fits(selection: readonly ListingForText[]): boolean {
    if (selection.length > MESSAGE_LIMIT) return false;
    return this.number === null || selection.length === 0 || this.linkLength(selection) <= LINK_LIMIT;
  }
}

/** Up to five of `candidates`, in order, each kept when the selection still fits with it. */
export function fittingSelection(candidates: readonly ListingForText[], measure: LinkMeasure): ListingForText[] {
  const chosen: ListingForText[] = [];
  for (const listing of candidates) {
    if (chosen.length === MESSAGE_LIMIT) break;
    if (measure.fits([...chosen, listing])) chosen.push(listing);
  }
  return chosen;
}

function months(period: unknown): bigint {
  return BigInt(periodMonths[period as PaymentPeriod] ?? 1);
}

/** A listing's asking price over the client's period: price × the client's months ÷
 * the listing's months, divided half up, in thousandths; null when the price does not read. */
export function equivalentPrice(askingPrice: string, listingPeriod: unknown, clientPeriod: unknown): bigint | null {
  const read = parseAmount(askingPrice);
  if (!read.ok) return null;
  return divideHalfUp(read.value * months(clientPeriod), months(listingPeriod));
}
