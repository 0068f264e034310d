// The kept match counts of the page's rows: the same counts as counting afresh, counted
// once per listing array and request text, and none for a request that does not read.
import { describe, expect, it, vi } from 'vitest';
import { bucketListings, countMatches, makeAmountCache, matchRequest } from '../../../lib';
import type { ClientRequest, MatchProperty } from '../../../lib';
import { NO_MATCHES, listingBuckets, rowMatches } from './rowMatches';

function house(n: number, price: string, period: string | null = null): MatchProperty {
  return {
    id: `p${n}`,
    specifications: { propertyType: 'house', district: n % 2 ? 'المنصور' : 'الكرادة', areaSqm: '200' },
    offer: { transactionType: period ? 'rent' : 'sale', askingPrice: price, rentPaymentPeriod: period },
    state: { kind: 'listed', marketStatus: n === 3 ? 'reserved' : 'available' },
  };
}

function request(over: Partial<ClientRequest> = {}): ClientRequest {
  return { id: 'r1', phone: '07701234567', type: 'sale', propertyType: 'house', max: '300000000', criteria: {}, active: true, ...over };
}

const listings = () => [1, 2, 3, 4, 5].map((n) => house(n, `${n * 100}000000`));

describe('the kept row counts', () => {
  const amounts = makeAmountCache();
  const match = vi.fn((r: ClientRequest, p: MatchProperty) => matchRequest(r, p, amounts));

  it.each([
    ['a budget', request()],
    ['a district', request({ criteria: { district: 'منصور' } })],
    ['one match only', request({ max: '100000000' })],
    ['an ended request', request({ active: false })],
    ['another bucket', request({ type: 'rent', period: 'monthly' })],
  ])('agree with counting afresh: %s', (_, r) => {
    const properties = listings();
    expect(rowMatches(r, properties, match)).toEqual(countMatches(r, bucketListings(properties), match));
  });

  it('count a request once per listing array and per stored text', () => {
    const properties = listings();
    const r = request();
    match.mockClear();
    const first = rowMatches(r, properties, match);
    const tests = match.mock.calls.length;
    expect(tests).toBeGreaterThan(0);
    // The same text in a new object (a page shown again) is not counted again.
    expect(rowMatches({ ...r }, properties, match)).toBe(first);
    expect(match.mock.calls.length).toBe(tests);
    // A changed request, or a new listing array, is counted afresh.
    rowMatches({ ...r, max: '500000000' }, properties, match);
    expect(match.mock.calls.length).toBe(2 * tests);
    const changed = [...properties, house(6, '250000000')];
    expect(rowMatches(r, changed, match).count).toBe(first.count + 1);
    expect(listingBuckets(changed)).toBe(listingBuckets(changed));
  });

  it('give no matches for a request whose amounts do not read', () => {
    const properties = listings();
    expect(() => countMatches(request({ max: 'كثير' }), bucketListings(properties), match)).toThrow();
    expect(rowMatches(request({ max: 'كثير' }), properties, match)).toBe(NO_MATCHES);
  });
});
