import { describe, expect, it } from 'vitest';
import {
  autoLockChoiceLabel,
  autoLockedNotice,
  autoLockState,
  autoLockWarningText,
  countPhrase,
  currencySymbol,
  dayForms,
  dealCurrency,
  emptySpecifications,
  matchingPropertyForms,
  minuteForms,
  monthForms,
  optionLabel,
  pluralCategory,
  priceLabel,
  propertyStatusLabel,
  propertyTitle,
  secondForms,
  specificationSections,
  swapTermsText,
  yearForms,
  type NounForms,
} from './catalog';
import type { ListingState } from './records';

describe('pluralCategory', () => {
  it.each([
    [0, 'zero'],
    [0.7, 'zero'],
    [1, 'one'],
    [1.9, 'one'],
    [-1, 'one'],
    [2, 'two'],
    [3, 'few'],
    [10, 'few'],
    [11, 'many'],
    [99, 'many'],
    [100, 'hundred'],
    [102, 'hundred'],
    [103, 'few'],
    [110, 'few'],
    [111, 'many'],
    [200, 'hundred'],
    [1001, 'hundred'],
    [1011, 'many'],
    [-103, 'few'],
  ])('%d is %s', (n, category) => {
    expect(pluralCategory(n)).toBe(category);
  });
});

describe('countPhrase', () => {
  const cases: [number, NounForms, { zero?: string; oblique?: boolean }, string][] = [
    [1, dayForms, {}, 'يوم واحد'],
    [2, dayForms, {}, 'يومان'],
    [2, dayForms, { oblique: true }, 'يومين'],
    [2, monthForms, { oblique: true }, 'شهران'], // no oblique form: the two form
    [5, dayForms, {}, '5 أيام'],
    [11, dayForms, {}, '11 يوماً'],
    [100, dayForms, {}, '100 يوم'],
    [102, dayForms, {}, '102 يوم'],
    [103, dayForms, {}, '103 أيام'],
    [111, dayForms, {}, '111 يوماً'],
    [1, yearForms, {}, 'سنة واحدة'],
    [1, matchingPropertyForms, {}, 'عقار واحد مطابق'],
    [4, matchingPropertyForms, {}, '4 عقارات مطابقة'],
    [2, secondForms, {}, 'ثانيتين'],
    [0, dayForms, { zero: 'لا أيام' }, 'لا أيام'],
    [0, dayForms, {}, '0 يوم'],
    [5.8, dayForms, {}, '5 أيام'],
    [Number.NaN, dayForms, {}, 'NaN يوم'],
    [Number.POSITIVE_INFINITY, minuteForms, {}, 'Infinity دقيقة'],
  ];
  it.each(cases)('%d with %o and %o gives %j', (n, forms, options, phrase) => {
    expect(countPhrase(n, forms, options)).toBe(phrase);
  });
});

describe('automatic lock', () => {
  it.each([
    [5, 0, { kind: 'active' }],
    [5, 269_999, { kind: 'active' }],
    [5, 270_000, { kind: 'warning', secondsLeft: 30 }],
    [5, 270_001, { kind: 'warning', secondsLeft: 30 }],
    [5, 299_001, { kind: 'warning', secondsLeft: 1 }],
    [5, 300_000, { kind: 'lock' }],
    [5, 900_000, { kind: 'lock' }],
    [30, -5_000, { kind: 'active' }],
    [0, 10_000_000, { kind: 'off' }],
    [7, 10_000_000, { kind: 'off' }],
    [Number.NaN, 0, { kind: 'off' }],
  ])('%d minutes after %d ms idle is %o', (minutes, idle, state) => {
    expect(autoLockState(minutes, idle)).toEqual(state);
  });

  it.each([
    [0, 'دون قفل تلقائي'],
    [5, 'بعد 5 دقائق'],
    [10, 'بعد 10 دقائق'],
    [15, 'بعد 15 دقيقة'],
    [30, 'بعد 30 دقيقة'],
  ])('choice %d reads %j', (minutes, label) => {
    expect(autoLockChoiceLabel(minutes)).toBe(label);
  });

  it('warns and notices with the counts of seconds and minutes', () => {
    expect(autoLockWarningText(2)).toBe('سيُقفل البرنامج بعد ثانيتين');
    expect(autoLockWarningText(1)).toBe('سيُقفل البرنامج بعد ثانية واحدة');
    expect(autoLockWarningText(30)).toBe('سيُقفل البرنامج بعد 30 ثانية');
    expect(autoLockWarningText(7)).toBe('سيُقفل البرنامج بعد 7 ثوانٍ');
    expect(autoLockedNotice(5)).toBe('أُقفل البرنامج تلقائياً بعد 5 دقائق دون استخدام.');
  });
});

describe('labels', () => {
  it.each([
    ['ownershipType', 'inherited', 'ورثة'],
    ['constructionCondition', 'renovation', 'يحتاج ترميم'],
    ['negotiability', 'no', 'غير قابل للتفاوض'],
    ['deedType', 'طابو صرف', 'طابو صرف'],
    ['ownershipType', 'unknown', 'unknown'],
    ['bedrooms', 3, '3'],
    ['district', '', 'غير محدد'],
    ['bedrooms', null, 'غير محدد'],
    ['noSuchKey', 'x', 'x'],
  ] as const)('optionLabel(%s, %j) is %j', (key, value, label) => {
    expect(optionLabel(key, value)).toBe(label);
  });

  const listed = (marketStatus: 'available' | 'reserved' | 'negotiating'): ListingState => ({ kind: 'listed', marketStatus });
  const closed = (transactionType: 'sale' | 'rent' | 'swap' | 'mortgage'): ListingState => ({
    kind: 'closed',
    currentDealId: 'd1',
    transactionType,
  });
  it.each([
    [{ kind: 'archived', archiveId: 'a1' } as ListingState, 'مؤرشف'],
    [{ kind: 'archived', archiveId: 'a1', marketStatus: 'reserved' } as ListingState, 'مؤرشف'],
    [closed('sale'), 'مباع'],
    [closed('rent'), 'مؤجر'],
    [closed('swap'), 'تم البدل'],
    [closed('mortgage'), 'مرهون'],
    [listed('available'), 'متاح'],
    [listed('reserved'), 'محجوز'],
    [listed('negotiating'), 'مفاوضات'],
  ])('the status of %o is %j', (state, label) => {
    expect(propertyStatusLabel({ state })).toBe(label);
  });

  it('titles a property by its type and district', () => {
    expect(propertyTitle({ specifications: { propertyType: 'apartment', district: 'المنصور' } })).toBe('شقة في المنصور');
  });

  it.each([
    [undefined, 'د.ع', 'نوع البدل غير محدد'],
    [null, 'د.ع', 'نوع البدل غير محدد'],
    [{ mode: 'direct' }, 'د.ع', 'بدل مباشر — دون فارق سعري'],
    [
      { mode: 'difference', difference: '25000000.000', payer: 'owner' },
      'د.ع',
      'بدل مع فارق سعري: 25,000,000 د.ع · مالك العقار يدفع للطرف المقابل',
    ],
    [{ mode: 'difference', difference: '2500.500' }, '$', 'بدل مع فارق سعري: 2,500.5 $'],
  ] as const)('swapTermsText(%o, %s) is %j', (terms, unit, text) => {
    expect(swapTermsText(terms, unit)).toBe(text);
  });

  it('names currencies and prices', () => {
    expect(dealCurrency({})).toBe('IQD');
    expect(dealCurrency({ currency: 'USD' })).toBe('USD');
    expect(dealCurrency({ currency: 'EUR' })).toBe('IQD');
    expect(currencySymbol('USD')).toBe('$');
    expect(currencySymbol(undefined)).toBe('د.ع');
    expect(currencySymbol('IQD')).toBe('د.ع');
    expect(['rent', 'mortgage', 'swap', 'sale', 'other'].map(priceLabel)).toEqual([
      'الإيجار',
      'مبلغ الرهن',
      'القيمة التقديرية للعقار',
      'السعر',
      'السعر',
    ]);
  });
});

describe('specifications', () => {
  it('a new property has all 22 keys, a house with nothing filled in', () => {
    const empty = emptySpecifications();
    expect(Object.keys(empty)).toHaveLength(22);
    expect(empty).toMatchObject({ propertyType: 'house', district: '', areaSqm: '', amenities: [], services: [] });
    const nulls = Object.entries(empty).filter(([, v]) => v === null);
    expect(nulls).toHaveLength(17);
    // Each call is fresh: a form that fills one in leaves the next untouched.
    empty.amenities.push('roof');
    expect(emptySpecifications().amenities).toEqual([]);
  });

  it('every field of the sections is a key of the specifications, each once', () => {
    const keys = specificationSections.flatMap((s) => s.fields.map((f) => f.key));
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys).toHaveLength(19);
    const specKeys = Object.keys(emptySpecifications());
    for (const key of keys) expect(specKeys).toContain(key);
    expect(specificationSections.map((s) => s.title)).toEqual([
      'الموقع والمواصفات الهندسية',
      'التفاصيل القانونية والإشغال',
      'التقسيمات الداخلية',
    ]);
  });
});
