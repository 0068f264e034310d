import { describe, expect, it } from 'vitest';
import { foldForSearch, foldNumberText, foldText } from './fold';
import {
  activeTwin,
  bucketListings,
  countMatches,
  createPropertyMatcher,
  criteriaForType,
  criteriaMatch,
  duplicateReason,
  endedTwin,
  isPrimaryCriterion,
  makeAmountCache,
  matchReasons,
  matchRequest,
  matchesOf,
  prepareSearchable,
  textMatcher,
  type ClientRequest,
  type MatchProperty,
} from './matching';

function listing(over: {
  id?: string;
  specs?: Record<string, unknown>;
  offer?: Record<string, unknown>;
  state?: Record<string, unknown>;
  ownerName?: string;
  ownerPhone?: string;
}): MatchProperty {
  return {
    id: over.id ?? 'a1b2c3d4-0000-4000-8000-000000000001',
    specifications: { propertyType: 'house', district: 'المنصور', areaSqm: '200', amenities: [], services: [], ...over.specs },
    offer: { transactionType: 'sale', askingPrice: '250000000.000', rentPaymentPeriod: null, ...over.offer },
    state: over.state ?? { kind: 'listed', marketStatus: 'available' },
    ownerName: over.ownerName,
    ownerPhone: over.ownerPhone,
  };
}

function request(over: Partial<ClientRequest> = {}): ClientRequest {
  return { id: 'r1', phone: '07701234567', type: 'sale', propertyType: 'house', max: '300000000', active: true, ...over };
}

describe('folding', () => {
  it.each([
    ['أحمد', 'احمد'],
    ['مكتبة الزيتونة', 'مكتبه الزيتونه'],
    ['مُحَمَّـد', 'محمد'],
  ])('search-folds %s to %s', (text, folded) => {
    expect(foldForSearch(text)).toBe(folded);
  });

  it('keeps teh marbuta in the plain fold and folds plot numbers alike', () => {
    expect(foldText(' مكتبة ')).toBe('مكتبة');
    expect(foldNumberText('012/07')).toBe(foldNumberText('12/7'));
  });
});

describe('textMatcher', () => {
  it('matches folded text and, for four digits or more, the phones in local form', () => {
    const byName = textMatcher('احمد');
    expect(byName('أحمد علي')).toBe(true);
    expect(byName('علي', ['07701234567'])).toBe(false);
    expect(textMatcher('+964 770 123 4567')('علي', ['0770 123 4567'])).toBe(true);
    expect(textMatcher('0770 123')('علي', ['+964 770 123 4567'])).toBe(true);
    expect(textMatcher('770')('علي', ['07701234567'])).toBe(false);
    expect(textMatcher('مكتبة')('مكتبه', [], true)).toBe(true);
  });
});

describe('the directory search', () => {
  const apartment = listing({ specs: { propertyType: 'apartment', district: 'زيونة', areaSqm: '120' } });
  const house = listing({ id: 'ffee0011-0000-4000-8000-000000000002', specs: { district: 'زيونة', areaSqm: '249.6' } });
  const plot = listing({ id: 'c0ffee00-0000-4000-8000-000000000003', specs: { areaSqm: '250.5', sectionNumber: '5', plotNumber: '012/07' } });

  it.each([
    ['شقه في زيونه', apartment, true],
    ['شقه في زيونه', house, false],
    ['الشقة زيونة', apartment, true],
    ['زيونة', house, true],
    ['بيت المنصور', plot, true],
    ['250م', house, true],
    ['250 م²', plot, false],
    ['250.5 م', plot, true],
    ['250.5 م', house, false],
    ['12/7', plot, true],
    ['12\\7', plot, true],
    ['250.5', plot, true],
    ['quarn-a1b2', apartment, true],
    ['a1b2', apartment, true],
    ['QUARN: A1B2C3', apartment, true],
    ['a1b', apartment, false],
    ['للبيع', house, true],
    ['', house, true],
    ['07701234567', house, false],
  ])('%j against %#', (search, property, expected) => {
    expect(createPropertyMatcher()(property, search)).toBe(expected);
  });

  // Searches of every kind, each worked out once and then only read per row: one matcher
  // that has seen other searches and rows, over rows prepared before, answers as a fresh
  // matcher over fresh copies of the rows.
  it('answers alike whatever the matcher saw before and whether the rows were prepared', () => {
    const rows = [
      apartment,
      house,
      plot,
      listing({ id: 'demo-17', specs: { propertyType: 'land', district: 'الكرادة', areaSqm: 'x', plotNumber: '٣٤' }, ownerName: 'أحمد' }),
      listing({ id: '0a1b2c3d-0000-4000-8000-000000000005', specs: { propertyType: 'shop', areaSqm: '12.5' }, offer: { transactionType: 'swap', swapWanted: 'دار في زيونة' } }),
      listing({ ownerPhone: '0770 123 4567', specs: { propertyType: 'building', sectionNumber: '0012' } }),
    ];
    const searches = ['زيونة', 'دكان', 'البيت زيونة', 'الكرادة احمد', '250م', '12.5 م', '250.1234م', '12/7', '12', '34', 'demo', '0017', 'quarn 0017', 'a1b2', 'quarn:a1b2c3', '7701234567', 'بيع', ''];
    const fresh = searches.map((search) => rows.map((row) => createPropertyMatcher()(structuredClone(row), search)));
    const seasoned = createPropertyMatcher();
    for (const row of rows) prepareSearchable(row);
    for (let turn = 0; turn < 2; turn++) {
      expect(searches.map((search) => rows.map((row) => seasoned(row, search)))).toEqual(fresh);
    }
    expect(fresh.flat()).toContain(true);
  });

  it('matches a phone search only against a known owner phone', () => {
    const owned = listing({ ownerPhone: '0770 123 4567' });
    const match = createPropertyMatcher();
    expect(match(owned, '7701234567')).toBe(true);
    expect(match(owned, '+9647701234567')).toBe(true);
    expect(match(owned, '07801234567')).toBe(false);
  });
});

describe('duplicates', () => {
  it('names the same plot first, then the same type, district, landmark and area', () => {
    const a = { propertyType: 'house', district: 'المنصور', landmark: 'قرب الجامع', areaSqm: '200', sectionNumber: '٥', plotNumber: '012/07' };
    expect(duplicateReason(a, { ...a, sectionNumber: '5', plotNumber: '12/7', district: 'الكرادة' })).toBe('رقم القطعة نفسه داخل المقاطعة');
    expect(duplicateReason({ ...a, plotNumber: null }, { ...a, plotNumber: '1', areaSqm: '200.000' })).toBe('النوع والحي والنقطة الدالة والمساحة نفسها');
    expect(duplicateReason({ ...a, plotNumber: null }, { ...a, plotNumber: null, areaSqm: '201' })).toBeNull();
    expect(duplicateReason({ ...a, plotNumber: null, landmark: '' }, { ...a, plotNumber: null, landmark: '' })).toBeNull();
  });
});

describe('criteria', () => {
  it('drops criteria that do not apply and tells the primary ones', () => {
    const criteria = { mortgageYears: '2', rentPaymentPeriod: 'monthly', swapMode: 'direct', district: 'x' };
    expect(criteriaForType(criteria, 'rent')).toEqual({ rentPaymentPeriod: 'monthly', district: 'x' });
    expect([isPrimaryCriterion('frontageMMin'), isPrimaryCriterion('services'), isPrimaryCriterion('bedroomsMin')]).toEqual([true, true, false]);
  });

  it('tests every kind of criterion', () => {
    const p = listing({ specs: { bedrooms: 3, frontageM: '12.5', amenities: ['garage', 'garden'], deedType: 'طابو صرف' } });
    const cases: [Record<string, string>, boolean][] = [
      [{ bedroomsMin: '3', bedroomsMax: '4' }, true],
      [{ bedroomsMin: '4' }, false],
      [{ frontageMMax: '12.5' }, true],
      [{ depthMMin: '1' }, false],
      [{ amenities: 'garage, garden' }, true],
      [{ amenities: 'garage,pool' }, false],
      [{ deedType: 'طابو' }, true],
      [{ priceMax: '250000000', priceMin: '1' }, true],
      [{ priceMax: '249999999' }, false],
      [{ marketStatus: 'available', landmark: 'لا يهم', strategicPosition: 'x', district: '' }, true],
      [{ swapMode: 'direct' }, false],
    ];
    for (const [criteria, expected] of cases) expect([criteria, criteriaMatch(p, criteria, makeAmountCache())]).toEqual([criteria, expected]);
    expect(() => criteriaMatch(p, { priceMax: '1,5000' }, makeAmountCache())).toThrow('أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.');
  });

  it('ignores the price bounds for a rent listing when no rent period is named', () => {
    const rent = listing({ offer: { transactionType: 'rent', askingPrice: '900000', rentPaymentPeriod: 'monthly' } });
    expect(criteriaMatch(rent, { priceMax: '500000' }, makeAmountCache())).toBe(true);
    expect(criteriaMatch(rent, { priceMax: '500000', rentPaymentPeriod: 'monthly' }, makeAmountCache())).toBe(false);
  });
});

describe('matching requests with listings', () => {
  const quarterly = listing({
    id: 'q',
    specs: { propertyType: 'apartment', areaSqm: '100' },
    offer: { transactionType: 'rent', askingPrice: '1500000', rentPaymentPeriod: 'quarterly' },
  });
  const rentRequest = request({ type: 'rent', propertyType: 'apartment', period: 'monthly', min: '400000', max: '500000' });

  it('compares rents per month and calls a different period an alternative', () => {
    const amounts = makeAmountCache();
    expect(matchRequest(rentRequest, quarterly, amounts)).toBe('alternative');
    expect(matchRequest({ ...rentRequest, period: 'quarterly', min: '1500000', max: '1500000' }, quarterly, amounts)).toBe('same');
    expect(matchRequest({ ...rentRequest, max: '499999' }, quarterly, amounts)).toBeNull();
    expect(matchRequest({ ...rentRequest, max: '499999', priceAllowance: '1' }, quarterly, amounts)).toBe('alternative');
  });

  it('never matches an ended request or a listing that is not available', () => {
    const buckets = bucketListings([quarterly, { ...quarterly, id: 'r', state: { kind: 'listed', marketStatus: 'reserved' } }]);
    const match = (r: ClientRequest, p: MatchProperty) => matchRequest(r, p, makeAmountCache());
    expect(countMatches({ ...rentRequest, active: false }, buckets, match)).toEqual({ count: 0, only: null, alternatives: 0 });
    expect(countMatches(rentRequest, buckets, match)).toEqual({ count: 0, only: null, alternatives: 1 });
    expect(matchRequest({ ...rentRequest, active: false }, quarterly, makeAmountCache())).toBeNull();
  });

  it('keeps the area within the wanted area plus its allowance', () => {
    const amounts = makeAmountCache();
    const wanted = { ...rentRequest, maxArea: '90' };
    expect(matchRequest(wanted, quarterly, amounts)).toBeNull();
    expect(matchRequest({ ...wanted, areaAllowance: '10' }, quarterly, amounts)).toBe('alternative');
  });

  it('orders matches: within budget and area, nearer area, lower monthly price, id', () => {
    const r = request({ max: '300000000', priceAllowance: '50000000', maxArea: '200', areaAllowance: '50' });
    const make = (id: string, area: string, price: string) => listing({ id, specs: { areaSqm: area }, offer: { askingPrice: price } });
    const over = make('a-over', '200', '320000000');
    const near = make('b-near', '199', '290000000');
    const far = make('c-far', '150', '100000000');
    const cheapTie = make('e-tie', '199', '280000000');
    const idTie = make('d-tie', '199', '280000000');
    const buckets = bucketListings([over, near, far, cheapTie, idTie]);
    const { same } = matchesOf(r, buckets, (q, p) => matchRequest(q, p, makeAmountCache()));
    expect(same.map((p) => p.id)).toEqual(['d-tie', 'e-tie', 'b-near', 'c-far', 'a-over']);
  });

  it('explains a match', () => {
    expect(matchReasons({ ...rentRequest, criteria: { floorsMin: '' } }, quarterly)).toEqual([
      'عند الحد الأعلى للميزانية بالمعادل للمقارنة',
      'نوع العقار والمعاملة مطابقان',
      'التسديد كل 3 أشهر؛ طلب الزبون شهري، ويحتاج موافقته',
    ]);
    const exact = matchReasons({ ...rentRequest, max: '500000', maxArea: '80', areaAllowance: '30', criteria: { bedroomsMin: '1' } }, quarterly);
    expect(exact).toEqual([
      'عند الحد الأعلى للميزانية بالمعادل للمقارنة',
      'المساحة 100 م²؛ أكبر من المطلوب بـ 20 م² ضمن هامش المساحة',
      'التسديد كل 3 أشهر؛ طلب الزبون شهري، ويحتاج موافقته',
      'يستوفي المواصفات والخدمات المحددة في الطلب',
    ]);
    const sale = matchReasons(request({ max: '300000000', maxArea: '250' }), listing({ offer: { askingPrice: '320000000' } }));
    expect(sale).toEqual(['أعلى من الميزانية بـ 20,000,000 د.ع؛ ضمن هامش السعر', 'المساحة 200 م² ضمن المطلوب حتى 250 م²']);
  });
});

describe('twins', () => {
  const open = request({ id: 'a', phone: '0770 123 4567' });
  const ended = request({ id: 'b', phone: '+9647701234567', active: false });
  const endedRent = request({ id: 'c', phone: '07701234567', active: false, type: 'rent' });
  const noKey = request({ id: 'd', phone: ' مكتب ' });

  it('finds another active request with the same key, and an ended one of the same type', () => {
    const mine = request({ id: 'new', phone: '7701234567' });
    expect(activeTwin(mine, [mine, ended, open])?.id).toBe('a');
    expect(activeTwin(open, [open])).toBeUndefined();
    expect(endedTwin(mine, [open, endedRent, ended])?.id).toBe('b');
    expect(activeTwin(request({ id: 'x', phone: 'مكتب' }), [noKey])?.id).toBe('d');
    expect(endedTwin(request({ id: 'x', phone: 'مكتب' }), [{ ...noKey, active: false }])).toBeUndefined();
  });
});
