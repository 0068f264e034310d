import { describe, expect, it } from 'vitest';
import {
  budgetBanner,
  budgetLines,
  formCopy,
  matchBannerText,
  newClientDraft,
  savePayload,
  wantedLines,
  withPeriod,
  withType,
  type ClientRecord,
} from './clientRequest';

function form(over: Partial<ClientRecord> = {}): ClientRecord {
  return { ...newClientDraft(), id: 'r1', name: 'أبو علي', phone: '07701234567', max: '200000000', ...over };
}

describe('the record client_save gets', () => {
  it('trims, keys the phone, strips area units and writes amounts with three decimals', () => {
    const sent = savePayload(
      form({
        name: '  أبو علي ',
        phone: '0770 123 4567',
        min: '',
        maxArea: '300 م²',
        priceAllowance: '',
        areaAllowance: '',
        criteria: { district: 'المنصور ', frontageMMin: '10 م', streetWidthMMax: '', constructionCondition: 'new' },
        notes: '   ',
      }),
    );
    expect(sent).toEqual({
      id: 'r1',
      name: 'أبو علي',
      phone: '07701234567',
      type: 'sale',
      propertyType: 'house',
      period: 'monthly',
      min: '0.000',
      max: '200000000.000',
      maxArea: '300',
      priceAllowance: '0.000',
      areaAllowance: '0.000',
      criteria: { district: 'المنصور ', frontageMMin: '10', streetWidthMMax: '', constructionCondition: 'new' },
      active: true,
    });
    expect('notes' in sent).toBe(false);
  });

  it.each([
    ['a mobile written internationally', { phone: '+964 770 123 4567' }, { phone: '07701234567' }],
    ['a landline', { phone: '01 718 1234' }, { phone: '017181234' }],
    ['no known phone form, trimmed', { phone: ' مكتب ' }, { phone: 'مكتب' }],
    ['an empty area stays empty', { maxArea: '' }, { maxArea: '' }],
    ['an area allowance with a unit, as an amount', { maxArea: '200', areaAllowance: '50 م' }, { maxArea: '200', areaAllowance: '50.000' }],
    ['a fractional allowance of area', { maxArea: '200', areaAllowance: '12.5' }, { areaAllowance: '12.500' }],
    ['a minimum and a price allowance', { min: '150000000', priceAllowance: '5000000' }, { min: '150000000.000', priceAllowance: '5000000.000' }],
    ['an already stored amount', { max: '200000000.000' }, { max: '200000000.000' }],
    ['notes trimmed', { notes: '  يتصل مساءً ' }, { notes: 'يتصل مساءً' }],
  ])('%s', (_, over, expected) => {
    expect(savePayload(form(over))).toMatchObject(expected);
  });

  it('refuses an amount that does not read with the reader message', () => {
    expect(() => savePayload(form({ max: '!اكتب المبلغ كاملاً' }))).toThrow('اكتب المبلغ كاملاً');
  });
});

describe('the budget banner of the form', () => {
  it.each([
    ['a sale without an area', {}, 'تظهر الأسعار حتى 200,000,000 د.ع؛ المساحة غير مقيدة.'],
    ['the price allowance added', { priceAllowance: '10000000' }, 'تظهر الأسعار حتى 210,000,000 د.ع؛ المساحة غير مقيدة.'],
    [
      'a monthly rent with an area and its allowance',
      { type: 'rent', period: 'monthly', max: '500000', maxArea: '200 م²', areaAllowance: '50' },
      'تظهر الأسعار حتى 500,000 د.ع شهرياً، والمساحات حتى 250 م².',
    ],
    ['a yearly rent', { type: 'rent', period: 'yearly', max: '6000000' }, 'تظهر الأسعار حتى 6,000,000 د.ع سنوياً؛ المساحة غير مقيدة.'],
    ['a fractional area', { maxArea: '120.5' }, 'تظهر الأسعار حتى 200,000,000 د.ع، والمساحات حتى 120.5 م².'],
  ])('%s', (_, over, text) => {
    expect(budgetBanner(form(over as Partial<ClientRecord>))).toBe(text);
  });

  it.each([
    ['no maximum', { max: '' }],
    ['a maximum that does not read', { max: '!اكتب المبلغ كاملاً' }],
    ['an area that does not read', { maxArea: 'كبيرة' }],
    ['an area allowance without a maximum area', { areaAllowance: '50' }],
  ])('none with %s', (_, over) => {
    expect(budgetBanner(form(over))).toBeNull();
  });

  it('shows again with a zero area allowance and no area', () => {
    expect(budgetBanner(form({ areaAllowance: '0' }))).toBe('تظهر الأسعار حتى 200,000,000 د.ع؛ المساحة غير مقيدة.');
  });
});

describe('the match banner', () => {
  it.each([
    [1, 'توجد عقارات مناسبة لطلب واحد مسجّل'],
    [2, 'توجد عقارات مناسبة لطلبين مسجّلين'],
    [3, 'توجد عقارات مناسبة لـ 3 طلبات مسجّلة'],
    [11, 'توجد عقارات مناسبة لـ 11 طلباً مسجّلاً'],
    [100, 'توجد عقارات مناسبة لـ 100 طلب مسجّل'],
    [103, 'توجد عقارات مناسبة لـ 103 طلبات مسجّلة'],
  ])('%i requests', (n, text) => {
    expect(matchBannerText(n)).toBe(text);
  });
});

describe('type and period changes', () => {
  const filled = form({ min: '1', max: '2', priceAllowance: '3', criteria: { mortgageYears: '5', swapMode: 'direct', district: 'المنصور' } });

  it('a new type keeps its own criteria and empties the budget', () => {
    expect(withType(filled, 'swap')).toMatchObject({ type: 'swap', min: '', max: '', priceAllowance: '', criteria: { swapMode: 'direct', district: 'المنصور' } });
    expect(withType(filled, 'mortgage').criteria).toEqual({ mortgageYears: '5', district: 'المنصور' });
  });

  it('a new period empties the budget and keeps the rest', () => {
    expect(withPeriod(filled, 'yearly')).toMatchObject({ period: 'yearly', min: '', max: '', priceAllowance: '', criteria: filled.criteria });
  });
});

describe('a stored row', () => {
  const stored = form({
    min: '150000000.000',
    max: '200000000.000',
    maxArea: '300',
    priceAllowance: '5000000.000',
    areaAllowance: '1250.000',
    criteria: { district: 'المنصور' },
  });

  it('is copied for the form with the area allowance plain', () => {
    const copy = formCopy(stored);
    expect(copy.areaAllowance).toBe('1250');
    copy.criteria.district = 'زيونة';
    expect(stored.criteria.district).toBe('المنصور');
    expect(formCopy({ ...stored, areaAllowance: null as unknown as string }).areaAllowance).toBe('');
  });

  it('reads as wanted and budget lines', () => {
    expect(wantedLines(stored)).toEqual(['دار سكنية · بيع · المنصور', 'حتى 300 م²', 'هامش المساحة: 1,250 م²']);
    expect(budgetLines(stored)).toEqual(['150,000,000 – 200,000,000 د.ع', 'هامش السعر: 5,000,000 د.ع']);
    const rent = form({ type: 'rent', period: 'quarterly', min: '0.000', max: '900000.000', maxArea: '' });
    expect(wantedLines(rent)).toEqual(['دار سكنية · إيجار', 'المساحة غير مقيدة']);
    expect(budgetLines(rent)).toEqual(['حتى 900,000 د.ع كل 3 أشهر']);
  });
});
