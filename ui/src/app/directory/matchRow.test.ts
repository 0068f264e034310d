import { describe, expect, it } from 'vitest';
import { emptySpecifications } from '../../lib';
import type { ListingState, Offer, Specifications } from '../../lib';
import type { DirectoryProperty } from './directoryView';
import { matchesFilters, matchesSearch } from './matchRow';

function row(spec: Partial<Specifications>, offer: Partial<Offer> = {}, state?: ListingState): DirectoryProperty {
  return {
    id: '3fa85f64-5717-4562-b3fc-2c963f66afa6',
    version: 1,
    createdAt: '2025-01-01T00:00:00Z',
    specifications: { ...emptySpecifications(), district: 'زيونة', areaSqm: '250', ...spec },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null, ...offer },
    state: state ?? { kind: 'listed', marketStatus: 'available' },
  };
}

describe('the local search', () => {
  const apartment = row({ propertyType: 'apartment', plotNumber: '012/07', areaSqm: '249.6' });
  const house = row({ propertyType: 'house', areaSqm: '250.5' });
  it.each([
    ['', apartment, true],
    ['شقه في زيونه', apartment, true],
    ['شقة في زيونة', house, false],
    ['الشقة', apartment, true],
    ['زيونه', house, true],
    ['250م', apartment, true],
    ['250 م²', house, false],
    ['250.5 م', house, true],
    ['250.5 م', apartment, false],
    ['12/7', apartment, true],
    ['quarn-3fa8', apartment, true],
    ['3FA8', house, true],
    ['للبيع', house, true],
    ['07701234567', house, false],
    ['المنصور', house, false],
  ])('%j in %o', (search, property, expected) => {
    expect(matchesSearch(property, search)).toBe(expected);
  });
});

describe('the filters', () => {
  const rent = row({ bedrooms: 3, amenities: ['garage', 'roof'] }, { transactionType: 'rent', askingPrice: '750000.000', rentPaymentPeriod: 'monthly' });
  const sale = row({ bedrooms: null }, {}, { kind: 'listed', marketStatus: 'reserved' });
  it.each([
    [{ transactionType: 'rent' }, rent, true],
    [{ transactionType: 'rent' }, sale, false],
    [{ marketStatus: 'reserved' }, sale, true],
    [{ priceMax: '500000' }, rent, true], // a rent bound without a period is ignored
    [{ priceMax: '500000', rentPaymentPeriod: 'monthly' }, rent, false],
    [{ priceMin: '100000000' }, sale, true],
    [{ priceMin: '200000000' }, sale, false],
    [{ bedroomsMin: '3' }, rent, true],
    [{ bedroomsMin: '4' }, rent, false],
    [{ bedroomsMin: '1' }, sale, false], // an unknown count never meets a bound
    [{ amenities: 'roof,garage' }, rent, true],
    [{ amenities: 'garage,hall' }, rent, false],
    [{ district: 'زيونه' }, sale, true],
    [{ landmark: 'لا يهم', transactionType: '' }, sale, true],
  ])('%o on a listing', (filters, property, expected) => {
    expect(matchesFilters(property, filters)).toBe(expected);
  });
});
