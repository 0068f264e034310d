import { describe, expect, it } from 'vitest';
import { emptySpecifications } from '../../lib';
import type { Offer } from '../../lib';
import {
  clampPage,
  comparePrice,
  countsText,
  mediaSizeUrl,
  orderedView,
  pageSlice,
  pricePerSqm,
  sidesText,
  sortOrders,
  sortRows,
  viewRows,
} from './directoryView';
import type { DirectoryProperty } from './directoryView';

function listing(id: string, offer: Partial<Offer>, extra: Partial<DirectoryProperty> = {}): DirectoryProperty {
  return {
    id,
    version: 1,
    createdAt: `2025-01-${id.padStart(2, '0')}T10:00:00+03:00`,
    specifications: { ...emptySpecifications(), district: 'الكرادة', areaSqm: '200' },
    offer: { transactionType: 'sale', askingPrice: '0.000', rentPaymentPeriod: null, ...offer },
    state: { kind: 'listed', marketStatus: 'available' },
    ...extra,
  };
}

const ids = (rows: DirectoryProperty[]) => rows.map((r) => r.id);

describe('price order', () => {
  const monthly = listing('1', { transactionType: 'rent', askingPrice: '900000.000', rentPaymentPeriod: 'monthly' });
  const yearly = listing('2', { transactionType: 'rent', askingPrice: '12000000.000', rentPaymentPeriod: 'yearly' });
  const bigRent = listing('3', { transactionType: 'rent', askingPrice: '1000000.000', rentPaymentPeriod: 'monthly' });
  const smallSale = listing('4', { askingPrice: '100000.000' });

  it('compares rents per month without division: 900,000 a month is cheaper than 12,000,000 a year', () => {
    // 900,000 × 12 = 10,800,000 against 12,000,000 × 1: the monthly rent costs less per month.
    expect(comparePrice(monthly, yearly, 'asc')).toBeLessThan(0);
    expect(ids(sortRows([yearly, monthly], 'price'))).toEqual(['1', '2']);
    expect(ids(sortRows([monthly, yearly], 'price-desc'))).toEqual(['2', '1']);
  });

  it('puts every rent after the other kinds in both directions', () => {
    expect(ids(sortRows([bigRent, smallSale], 'price'))).toEqual(['4', '3']);
    expect(ids(sortRows([bigRent, smallSale], 'price-desc'))).toEqual(['4', '3']);
  });

  it('keeps the earlier order for equal prices per month', () => {
    const quarterly = listing('5', { transactionType: 'rent', askingPrice: '2700000.000', rentPaymentPeriod: 'quarterly' });
    expect(comparePrice(monthly, quarterly, 'asc')).toBe(0);
    expect(ids(sortRows([quarterly, monthly], 'price'))).toEqual(['5', '1']);
  });
});

describe('other orders', () => {
  const rows = [
    listing('1', {}, { specifications: { ...emptySpecifications(), areaSqm: '250.5' } }),
    listing('3', {}, { specifications: { ...emptySpecifications(), areaSqm: '90' } }),
    listing('2', {}, { specifications: { ...emptySpecifications(), areaSqm: '1000' } }),
  ];
  it.each([
    ['newest', ['3', '2', '1']],
    ['oldest', ['1', '2', '3']],
    ['area', ['3', '1', '2']],
    ['area-desc', ['2', '1', '3']],
  ] as const)('%s', (sort, expected) => {
    expect(ids(sortRows(rows, sort))).toEqual(expected);
  });
});

describe('views and pages', () => {
  const archived = listing('9', {}, { state: { kind: 'archived', archiveId: 'a' } });
  const closed = listing('8', {}, { state: { kind: 'closed', currentDealId: 'd', transactionType: 'sale' } });
  it('shows listed rows in the directory and archived ones in the archive, never closed ones', () => {
    const rows = [listing('1', {}), archived, closed];
    expect(ids(viewRows(rows, false))).toEqual(['1']);
    expect(ids(viewRows(rows, true))).toEqual(['9']);
  });

  describe('the kept order of an answer', () => {
    const rows = [
      listing('1', { askingPrice: '300.000' }, { specifications: { ...emptySpecifications(), areaSqm: '90' } }),
      listing('2', { transactionType: 'rent', askingPrice: '50.000', rentPaymentPeriod: 'monthly' }),
      listing('3', { askingPrice: 'unreadable' }, { state: { kind: 'archived', archiveId: 'a' } }),
      listing('4', { askingPrice: '100.000' }, { specifications: { ...emptySpecifications(), areaSqm: 'x' } }),
      listing('5', { askingPrice: '100.000' }, { state: { kind: 'archived', archiveId: 'b' } }),
    ];
    it.each(sortOrders.flatMap((o) => [false, true].map((archived) => [o.value, archived] as const)))(
      '%s (archive %s) is the sorted view, and the same one again for the same answer',
      (sort, archived) => {
        const view = orderedView(rows, archived, sort);
        expect(ids([...view])).toEqual(ids(sortRows(viewRows(rows, archived), sort)));
        expect(orderedView(rows, archived, sort)).toBe(view);
      },
    );

    it('is made afresh for a new answer, never taken from the last one', () => {
      const before = orderedView(rows, false, 'price');
      expect(ids([...before])).toEqual(['4', '1', '2']);
      const saved = rows.map((r) => (r.id === '4' ? listing('4', { askingPrice: '900.000' }) : r));
      expect(ids([...orderedView(saved, false, 'price')])).toEqual(['1', '4', '2']);
      expect(ids([...orderedView(rows, false, 'price')])).toEqual(['4', '1', '2']);
    });
  });

  it.each([
    [1, 0, 1],
    [3, 7, 2],
    [2, 6, 1],
    [0, 13, 1],
    [5, 13, 3],
  ])('page %i of %i results is held at %i', (page, count, expected) => {
    expect(clampPage(page, count)).toBe(expected);
  });

  it('slices six cards a page', () => {
    const rows = Array.from({ length: 13 }, (_, i) => i);
    expect(pageSlice(rows, 3)).toEqual([12]);
    expect(pageSlice(rows, 2)).toEqual([6, 7, 8, 9, 10, 11]);
  });
});

describe('texts of a card and the counts line', () => {
  it.each([
    [0, true, false, 'لا توجد نتائج'],
    [3, true, true, 'النتائج: 3 عقارات'],
    [0, false, true, 'لا توجد عقارات مؤرشفة'],
    [1, false, true, 'عقار واحد في الأرشيف'],
    [0, false, false, 'لا توجد عقارات معروضة'],
    [30, false, false, '30 عقاراً في المعروضات'],
  ])('%i results (searching %s, archive %s)', (n, searching, archive, text) => {
    expect(countsText(n, searching, archive)).toBe(text);
  });

  it.each([
    ['250000000.000', '200', '1,250,000'],
    ['100000.000', '3', '33,333'],
    ['100000.000', '0.008', '12,500,000'],
    ['5.000', '2', '3'],
    ['100000.000', '', null],
    ['100000.000', '0', null],
    ['100000.000', '0.000', null],
    ['100000.000', null, null],
  ])('price %s over area %s per square metre', (price, area, expected) => {
    expect(pricePerSqm(price, area)).toBe(expected);
  });

  it.each([
    ['12', '20', '12 × 20 م'],
    ['12.5', null, 'الواجهة 12.5 م'],
    [null, '30', 'النزال 30 م'],
    [null, null, null],
  ])('frontage %s and depth %s', (frontageM, depthM, expected) => {
    expect(sidesText({ frontageM, depthM })).toBe(expected);
  });

  const id = '0b8f7a34-2f55-4a8e-9f1e-3c1d2b7a9e10';
  it.each([
    [`quarn://localhost/media/${id}`, 'card', 'image', `quarn://localhost/media/${id}?size=card`],
    [`http://quarn.localhost/media/${id.toUpperCase()}`, 'preview', 'image', `http://quarn.localhost/media/${id.toUpperCase()}?size=preview`],
    [`quarn://localhost/media/${id}`, 'card', 'video', `quarn://localhost/media/${id}`],
    [`quarn://localhost/media/${id}`, 'full', 'image', `quarn://localhost/media/${id}`],
    ['blob:http://x/123', 'card', 'image', 'blob:http://x/123'],
  ] as const)('media address %s at %s for %s', (url, size, kind, expected) => {
    expect(mediaSizeUrl(url, size, kind)).toBe(expected);
  });
});
