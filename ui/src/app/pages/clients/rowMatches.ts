// The match counts beside the page's rows, against the listings the workspace holds.
// A count tests every listing of the request's bucket (a page of 10 requests against
// 10,000 houses is 100,000 tests), the dearest step of showing a page, so the counts
// are kept: per listing array (the workspace hands over a new array whenever a listing
// changed, which starts them over) and per stored request text (a saved request is a
// new text). A page shown again, or turned back to, counts nothing.

import { bucketListings, countMatches } from '../../../lib';
import type { Buckets, ClientRequest, MatchProperty } from '../../../lib';

export type RowMatches = ReturnType<typeof countMatches>;
export const NO_MATCHES: RowMatches = { count: 0, only: null, alternatives: 0 };

type Match = (request: ClientRequest, property: MatchProperty) => 'same' | 'alternative' | null;

interface Held {
  buckets: Buckets;
  counts: Map<string, RowMatches>;
}

// Past this many requests the counts of one listing array start over.
const COUNTS_LIMIT = 5000;

const held = new WeakMap<readonly MatchProperty[], Held>();

function heldFor(properties: readonly MatchProperty[]): Held {
  let found = held.get(properties);
  if (!found) held.set(properties, (found = { buckets: bucketListings(properties), counts: new Map() }));
  return found;
}

/** The listings of `properties` by bucket, made once per array. */
export function listingBuckets(properties: readonly MatchProperty[]): Buckets {
  return heldFor(properties).buckets;
}

/** countMatches of `request` against the buckets of `properties` by `match`, kept; a
 * request whose amounts do not read (the matcher throws) has no matches. */
export function rowMatches(request: ClientRequest, properties: readonly MatchProperty[], match: Match): RowMatches {
  const { buckets, counts } = heldFor(properties);
  const key = JSON.stringify(request);
  let found = counts.get(key);
  if (found === undefined) {
    try {
      found = countMatches(request, buckets, match);
    } catch {
      found = NO_MATCHES;
    }
    if (counts.size >= COUNTS_LIMIT) counts.clear();
    counts.set(key, found);
  }
  return found;
}
