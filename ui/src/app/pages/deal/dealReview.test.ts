// The deal dialog's review without the screen: the payload per type and currency, the
// refusals of the years, the swap terms and the amount, the field errors, and the
// zeros warning at its edges.
import { describe, expect, it } from 'vitest';
import { PHONE_MESSAGE, emptySpecifications } from '../../../lib';
import type { Offer } from '../../../lib';
import { AMOUNT_MESSAGE, initialDealValues, reviewDeal, zerosWarned, type DealProperty, type DealValues } from './dealReview';

const ID = '11111111-2222-4333-8444-555555555555';
const OTHER = '99999999-2222-4333-8444-555555555555';

function listing(offer: Partial<Offer>): DealProperty {
  return {
    id: ID,
    version: 3,
    specifications: { ...emptySpecifications(), propertyType: 'house', district: 'المنصور', areaSqm: '200' },
    offer: { transactionType: 'sale', askingPrice: '210000000.000', rentPaymentPeriod: null, ...offer },
  };
}

function values(property: DealProperty, patch: Partial<DealValues> = {}): DealValues {
  return { ...initialDealValues(property), buyer: ' سعد كريم ', phone: '0770 123 4567', ...patch };
}

const counterpart = { id: OTHER, version: 7 };
const base = { propertyId: ID, expectedVersion: 3, buyer: 'سعد كريم', phone: '07701234567' };

describe('reviewDeal', () => {
  it.each([
    ['a sale in dinars', listing({}), {}, null, { mortgageYears: null, ...base, type: 'sale', amount: '210000000.000', period: 'monthly' }],
    [
      'a sale in dollars',
      listing({}),
      { currency: 'USD' as const, amount: '150000' },
      null,
      { currency: 'USD', mortgageYears: null, ...base, type: 'sale', amount: '150000.000', period: 'monthly' },
    ],
    [
      'a quarterly rent',
      listing({ transactionType: 'rent', askingPrice: '1500000.000', rentPaymentPeriod: 'quarterly' }),
      {},
      null,
      { mortgageYears: null, ...base, type: 'rent', amount: '1500000.000', period: 'quarterly' },
    ],
    [
      'a dinar swap sends the asking price',
      listing({ transactionType: 'swap', askingPrice: '400000000.000', swap: { mode: 'direct' } }),
      { amount: '5' },
      null,
      { swap: { mode: 'direct' }, mortgageYears: null, ...base, type: 'swap', amount: '400000000.000', period: 'monthly' },
    ],
    [
      'a dollar swap with its counterpart and pair owner',
      listing({ transactionType: 'swap', askingPrice: '400000000.000', swap: { mode: 'difference', difference: '5000.000', payer: 'owner' } }),
      { currency: 'USD' as const, amount: '300000', pairBuyer: ' مالك 1 ', pairPhone: '+964 770 000 0001' },
      counterpart,
      {
        currency: 'USD',
        swap: { mode: 'difference', difference: '5000.000', payer: 'owner' },
        mortgageYears: null,
        propertyId: ID,
        expectedVersion: 3,
        counterpart: { propertyId: OTHER, expectedVersion: 7, buyer: 'مالك 1', phone: '07700000001' },
        type: 'swap',
        amount: '300000.000',
        period: 'monthly',
        buyer: 'سعد كريم',
        phone: '07701234567',
      },
    ],
    [
      'a mortgage without years, with a counterpart as reference',
      listing({ transactionType: 'mortgage' }),
      {},
      counterpart,
      { mortgageYears: null, ...base, counterpart: { propertyId: OTHER, expectedVersion: 7 }, type: 'mortgage', amount: '210000000.000', period: 'monthly' },
    ],
    [
      'a mortgage of three years',
      listing({ transactionType: 'mortgage', mortgageYears: 2 }),
      { years: '٣' },
      null,
      { mortgageYears: 3, ...base, type: 'mortgage', amount: '210000000.000', period: 'monthly' },
    ],
  ])('sends %s', (_, property, patch, other, payload) => {
    const review = reviewDeal(property, values(property, patch), other);
    expect(review.kind).toBe('ready');
    if (review.kind !== 'ready') return;
    expect(review.payload).toEqual(payload);
    // The keys in the table's order.
    expect(Object.keys(review.payload)).toEqual(Object.keys(payload).sort((a, b) => ORDER.indexOf(a) - ORDER.indexOf(b)));
  });

  it.each([
    ['years of 0', listing({ transactionType: 'mortgage' }), { years: '0' }, 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.'],
    ['years of 2.5', listing({ transactionType: 'mortgage' }), { years: '2.5' }, 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.'],
    ['a swap without terms', listing({ transactionType: 'swap' }), {}, 'حدد نوع البدل: مباشر أو مع فارق سعري.'],
    ['a dinar swap asking zero', listing({ transactionType: 'swap', askingPrice: '0.000', swap: { mode: 'direct' } }), {}, AMOUNT_MESSAGE],
  ])('stops the review with a dialog error for %s', (_, property, patch, message) => {
    expect(reviewDeal(property, values(property, patch), null)).toEqual({ kind: 'error', message });
  });

  it.each([
    ['an empty amount', listing({}), { amount: '' }, null, { amount: AMOUNT_MESSAGE }],
    ['a zero amount', listing({}), { amount: '0' }, null, { amount: AMOUNT_MESSAGE }],
    ['an unreadable amount', listing({}), { amount: '!اكتب المبلغ كاملاً' }, null, { amount: 'اكتب المبلغ كاملاً' }],
    ['dollars emptied the amount', listing({}), { currency: 'USD' as const, amount: '' }, null, { amount: AMOUNT_MESSAGE }],
    ['a blank buyer and a short phone', listing({}), { buyer: '  ', phone: '123' }, null, { buyer: 'اكتب اسم المشتري.', phone: PHONE_MESSAGE }],
    ['a blank tenant and no phone', listing({ transactionType: 'rent' }), { buyer: '', phone: ' ' }, null, { buyer: 'اكتب اسم المستأجر.', phone: 'اكتب رقم الهاتف.' }],
    [
      'a swap pair without its owner',
      listing({ transactionType: 'swap', swap: { mode: 'direct' } }),
      { buyer: '' },
      counterpart,
      { buyer: 'اكتب اسم الطرف المقابل.', pairBuyer: 'اكتب اسم مالك هذا العقار.', pairPhone: 'اكتب رقم هاتف المالك.' },
    ],
    ['a swap pair with a bad owner phone', listing({ transactionType: 'swap', swap: { mode: 'direct' } }), { pairBuyer: 'م', pairPhone: '12' }, counterpart, { pairPhone: PHONE_MESSAGE }],
  ])('marks the fields of %s', (_, property, patch, other, errors) => {
    expect(reviewDeal(property, values(property, patch), other)).toEqual({ kind: 'fields', errors });
  });
});

const ORDER = ['currency', 'swap', 'mortgageYears', 'propertyId', 'expectedVersion', 'counterpart', 'type', 'amount', 'period', 'buyer', 'phone'];

describe('zerosWarned', () => {
  it.each([
    ['five times the asking price', 'sale', 'IQD', 5_000_000n, false],
    ['just above five times', 'sale', 'IQD', 5_000_001n, true],
    ['a fifth', 'sale', 'IQD', 200_000n, false],
    ['just below a fifth', 'sale', 'IQD', 199_999n, true],
    ['a rent far above', 'rent', 'IQD', 9_000_000n, true],
    ['a swap', 'swap', 'IQD', 9_000_000n, false],
    ['dollars', 'sale', 'USD', 9_000_000n, false],
  ] as const)('%s', (_, type, currency, amount, warned) => {
    expect(zerosWarned(type, currency, amount, '1000.000')).toBe(warned);
  });

  it('needs an asking price above zero', () => {
    expect(zerosWarned('sale', 'IQD', 1n, '0.000')).toBe(false);
  });
});
