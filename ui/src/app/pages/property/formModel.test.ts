import { describe, expect, it } from 'vitest';
import { emptySpecifications, makeAmountNote } from '../../../lib';
import type { ListingState, Specifications } from '../../../lib';
import {
  checkValues,
  draftOf,
  errorCountText,
  initialValues,
  resetAmounts,
  saveInput,
  shownSpecText,
  similarCountText,
  similarProperties,
  withSpecText,
  type FormValues,
  type ListProperty,
} from './formModel';

// A form that passes every check: a house in a district with an area, a price and owner.
function valid(patch: Partial<FormValues> = {}): FormValues {
  const values = initialValues(null);
  return {
    ...values,
    spec: { ...values.spec, district: 'الكرادة', areaSqm: '250' },
    price: '1500000',
    name: 'أبو علي',
    phone: '07701234567',
    ...patch,
  };
}

function listed(id: string, spec: Partial<Specifications>, state: ListingState = { kind: 'listed', marketStatus: 'available' }): ListProperty {
  return {
    id,
    version: 1,
    createdAt: '2025-01-01T00:00:00Z',
    specifications: { ...emptySpecifications(), district: 'المنصور', areaSqm: '300', ...spec },
    offer: { transactionType: 'sale', askingPrice: '1.000', rentPaymentPeriod: null },
    state,
  };
}

const errorsOf = (values: FormValues, properties: ListProperty[] = []) =>
  checkValues(values, { properties, editedId: null, ownerOpen: true }).errors;

describe('the form checks', () => {
  it('pass a complete form', () => {
    expect(errorsOf(valid())).toEqual({});
  });

  it.each<[string, Partial<FormValues>, string, string | undefined]>([
    ['a floor above the price', { floor: '1500001' }, 'floor', 'أدنى سعر مقبول لا يتجاوز السعر المعلن.'],
    ['a floor equal to the price', { floor: '1500000' }, 'floor', undefined],
    ['an unreadable floor', { floor: makeAmountNote('المبلغ لا يكون سالباً.') }, 'floor', 'المبلغ لا يكون سالباً.'],
    ['a rate of 100', { rate: '100' }, 'rate', undefined],
    ['a rate just above 100', { rate: '100.000001' }, 'rate', 'النسبة من صفر إلى 100.'],
    ['a rate with seven decimals', { rate: '2.5555555' }, 'rate', 'اكتب نسبة المكتب رقماً من صفر إلى 100، مثل 2.5'],
    ['a rate in Arabic-Indic digits', { rate: '٢٫٥' }, 'rate', undefined],
    ['no price', { price: '' }, 'price', 'أدخل سعراً أكبر من صفر.'],
    ['a zero price', { price: '0' }, 'price', 'أدخل سعراً أكبر من صفر.'],
    ['an unreadable price', { price: makeAmountNote('اكتب المبلغ كاملاً بالدينار، مثل 1,500,000') }, 'price', 'اكتب المبلغ كاملاً بالدينار، مثل 1,500,000'],
    ['a blank owner name', { name: '  ' }, 'name', 'اكتب اسم المالك.'],
    ['no owner phone', { phone: '' }, 'phone', 'اكتب رقم هاتف المالك.'],
    ['a short owner phone', { phone: '0770' }, 'phone', 'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.'],
    ['a swap difference without payer', { type: 'swap', swap: { mode: 'difference', difference: '5000000', payer: '' } }, 'swap', 'حدد من يدفع الفارق السعري.'],
    ['a swap wanted text over 300 characters', { type: 'swap', swapWanted: 'ب'.repeat(301) }, 'swapWanted', '«المطلوب بالمقابل» حتى 300 حرف.'],
    ['notes over 1000 characters', { notes: 'ن'.repeat(1001) }, 'notes', '«ملاحظات داخلية» حتى 1000 حرف.'],
    ['mortgage years of 1.5', { type: 'mortgage', years: '1.5' }, 'years', 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.'],
    ['a floor above an unreadable price', { price: '', floor: '5' }, 'floor', undefined],
  ])('%s', (_name, patch, key, message) => {
    expect(errorsOf(valid(patch))[key]).toBe(message);
  });

  it.each<[string, string, string | undefined]>([
    ['areaSqm', '250 م²', undefined],
    ['areaSqm', '0', 'اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.'],
    ['areaSqm', '12.3456', 'اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.'],
    ['bedrooms', '٣', undefined],
    ['bedrooms', '2.5', 'أدخل عدداً صحيحاً غير سالب.'],
    ['bedrooms', 'abc', 'أدخل عدداً صحيحاً غير سالب.'],
    ['bedrooms', '', undefined],
    ['frontageM', '12,5', undefined],
    ['frontageM', '-3', 'اكتب القياس بالأمتار، مثل 10 أو 12.5.'],
  ])('check %s typed as %j', (key, typed, message) => {
    expect(errorsOf(withSpecText(valid(), key, typed))[key]).toBe(message);
  });

  it('store typed numbers and measures in their value forms and show them as typed', () => {
    let values = withSpecText(valid(), 'areaSqm', '250 م²');
    values = withSpecText(values, 'bedrooms', '٣');
    values = withSpecText(values, 'bathrooms', '2.5');
    values = withSpecText(values, 'floors', '');
    values = withSpecText(values, 'landmark', '');
    expect([values.spec.areaSqm, values.spec.bedrooms, values.spec.floors, values.spec.landmark]).toEqual(['250', 3, null, null]);
    expect(Number.isNaN(values.spec.bathrooms)).toBe(true);
    expect(shownSpecText(values, 'areaSqm')).toBe('250 م²');
    expect(shownSpecText(withSpecText(valid(), 'district', ''), 'district')).toBe('');
  });

  it('refuse a plot held by an archived property, naming it, and report the holder', () => {
    const archived = listed('abcdef12-0000-4000-8000-000000000001', { sectionNumber: '12', plotNumber: '0034/5' }, { kind: 'archived', archiveId: 'x' });
    const values = valid({ spec: { ...valid().spec, sectionNumber: '١٢', plotNumber: '34\\5' } });
    const { errors, clash } = checkValues(values, { properties: [archived], editedId: null, ownerOpen: true });
    expect(errors.plotNumber).toBe('القطعة 0034/5 في المقاطعة 12 مسجّلة للعقار ABCDEF (دار سكنية في المنصور · مؤرشف).');
    expect(clash).toBe(archived);
    // The edited property itself is no clash, and a listed holder has no state part.
    expect(checkValues(values, { properties: [archived], editedId: archived.id, ownerOpen: true }).clash).toBeNull();
    const held = listed('123456ab-0000-4000-8000-000000000002', { sectionNumber: '12', plotNumber: '34/5' });
    expect(errorsOf(values, [held]).plotNumber).toMatch(/\(دار سكنية في المنصور\)\.$/);
  });

  it('leave the owner fields alone while the owner section is closed', () => {
    const { errors } = checkValues(valid({ name: '', phone: '' }), { properties: [], editedId: null, ownerOpen: false });
    expect(errors).toEqual({});
  });
});

describe('the footer and dialog counts', () => {
  it.each([
    [1, 'حقل واحد يحتاج تصحيحاً'],
    [2, 'حقلان يحتاجان تصحيحاً'],
    [3, '3 حقول تحتاج تصحيحاً'],
    [11, '11 حقلاً تحتاج تصحيحاً'],
  ])('%i errors read %j', (n, text) => {
    expect(errorCountText(n)).toBe(text);
  });

  it.each([
    [1, 'في الدليل سجل واحد مشابه.'],
    [2, 'في الدليل سجلان مشابهان.'],
    [11, 'في الدليل 11 سجلاً مشابهاً.'],
  ])('%i similar properties read %j', (n, start) => {
    expect(similarCountText(n).startsWith(start)).toBe(true);
  });

  it('find the properties of the same type, district, landmark and area', () => {
    const spec = { ...valid().spec, landmark: 'قرب الجامع', district: 'الكرّادة' };
    const same = listed('a', { district: 'الكرادة', landmark: 'قرب  الجامع', areaSqm: '250.000' });
    const otherType = listed('b', { district: 'الكرادة', landmark: 'قرب الجامع', areaSqm: '250', propertyType: 'land' });
    const noLandmark = listed('c', { district: 'الكرادة', areaSqm: '250' });
    const found = similarProperties({ ...valid(), spec }, { properties: [same, otherType, noLandmark], editedId: null });
    expect(found).toEqual([{ property: same, reason: 'النوع والحي والنقطة الدالة والمساحة نفسها' }]);
  });
});

describe('the amount reset', () => {
  const none = { amountsReset: false, periodChanged: false };

  it('empties the prices after a typed price, with the note and, for a rent, the hint', () => {
    const typed = valid({ floor: '1000000', swap: { mode: 'difference', difference: '5', payer: 'owner' } });
    const rent = resetAmounts(typed, none, 'rent', 'monthly');
    expect([rent.values.price, rent.values.floor, rent.values.type]).toEqual(['', '', 'rent']);
    expect(rent.values.swap).toEqual({ mode: 'direct' });
    expect(rent.notes).toEqual({ amountsReset: true, periodChanged: true });
    const sale = resetAmounts(rent.values, rent.notes, 'sale', 'monthly');
    expect(sale.notes).toEqual({ amountsReset: true, periodChanged: false });
  });

  it('turns no note on without typed amounts and keeps the years only for a mortgage', () => {
    const mortgage = resetAmounts(valid({ price: '', years: '5' }), none, 'mortgage', 'monthly');
    expect(mortgage.notes).toEqual(none);
    expect(mortgage.values.years).toBe('5');
    expect(resetAmounts(mortgage.values, none, 'rent', 'yearly').values.years).toBe('');
  });
});

describe('the save input', () => {
  const options = { ownerOpen: true, pricesOpen: true };
  it.each<[string, Partial<FormValues>, Record<string, unknown>]>([
    ['a sale', {}, { transactionType: 'sale', askingPrice: '1500000.000', rentPaymentPeriod: null }],
    ['a rent', { type: 'rent', period: 'yearly' }, { transactionType: 'rent', askingPrice: '1500000.000', rentPaymentPeriod: 'yearly' }],
    ['a mortgage without years', { type: 'mortgage' }, { transactionType: 'mortgage', askingPrice: '1500000.000', rentPaymentPeriod: null, mortgageYears: null }],
    ['a mortgage of ٣ years', { type: 'mortgage', years: '٣' }, { transactionType: 'mortgage', askingPrice: '1500000.000', rentPaymentPeriod: null, mortgageYears: 3 }],
    ['a direct swap with a blank wanted text', { type: 'swap', swapWanted: '  ' }, { transactionType: 'swap', askingPrice: '1500000.000', rentPaymentPeriod: null, swap: { mode: 'direct' } }],
    [
      'a swap with a difference and notes',
      { type: 'swap', swap: { mode: 'difference', difference: '2500000', payer: 'counterparty' }, swapWanted: ' شقة ', notes: ' نقداً ' },
      {
        transactionType: 'swap',
        askingPrice: '1500000.000',
        rentPaymentPeriod: null,
        swap: { mode: 'difference', difference: '2500000.000', payer: 'counterparty' },
        swapWanted: 'شقة',
        notes: 'نقداً',
      },
    ],
  ])('for %s', (_name, patch, offer) => {
    expect(saveInput(valid(patch), options).offer).toEqual(offer);
  });

  it('carries the owner, the floor, the rate and the media in order', () => {
    const pictures = [
      { name: 'b.jpg', url: 'blob:b', kind: 'image' as const },
      { id: 'stored', name: 's.jpg', url: 'quarn://localhost/media/stored', kind: 'image' as const },
    ];
    const input = saveInput(valid({ name: ' أبو علي ', phone: ' 0770 123 4567 ', rate: '٢٫٥', floor: '', pictures, documents: [{ name: 'd.jpg', url: 'blob:d' }] }), options);
    expect(input).toMatchObject({
      marketStatus: 'available',
      commissionRate: '2.5',
      ownerName: 'أبو علي',
      ownerPhone: '0770 123 4567',
      floorPrice: null,
      media: [
        { id: null, url: 'blob:b', name: 'b.jpg' },
        { id: 'stored', url: 'quarn://localhost/media/stored', name: 's.jpg' },
      ],
      documents: [{ id: null, url: 'blob:d', name: 'd.jpg' }],
    });
    expect(saveInput(valid({ floor: '1000000' }), options).floorPrice).toBe('1000000.000');
    expect(saveInput(valid(), options).commissionRate).toBeNull();
    const closed = saveInput(valid(), { ownerOpen: false, pricesOpen: false });
    expect(['ownerName', 'ownerPhone', 'documents', 'floorPrice'].filter((k) => k in closed)).toEqual([]);
  });
});

describe('the draft of the form', () => {
  it('keeps the files as blobs and the swap only for a swap', () => {
    const photo = new Blob(['p'], { type: 'image/jpeg' });
    const values = valid({
      pictures: [{ name: 'p.jpg', url: 'blob:p', kind: 'image' }],
      documents: [{ name: 'd.jpg', url: 'blob:d' }],
      raw: { areaSqm: '250 م²' },
    });
    const draft = draftOf(values, (url) => (url === 'blob:p' || url === 'blob:d' ? photo : undefined), new Date(Date.UTC(2026, 11, 16, 5)));
    expect(draft).toMatchObject({ version: 1, updatedAt: '2026-12-16T05:00:00.000Z', rawCounts: { areaSqm: '250 م²' }, price: '1500000' });
    expect(draft.pictures).toEqual([{ name: 'p.jpg', kind: 'image', blob: photo }]);
    expect(draft.documents).toEqual([{ name: 'd.jpg', kind: 'image', blob: photo }]);
    expect('swap' in draft).toBe(false);
    const swap = draftOf(valid({ type: 'swap', swapWanted: 'شقة' }), () => undefined);
    expect([swap.swap, swap.swapWanted]).toEqual([{ mode: 'direct' }, 'شقة']);
    // A restored draft gives the form its values back.
    const back = initialValues(draft);
    expect([back.spec.areaSqm, back.raw.areaSqm, back.name, back.type]).toEqual(['250', '250 م²', 'أبو علي', 'sale']);
  });
});
