import { describe, expect, it } from 'vitest';
import { makeAmountNote } from '../../lib';
import { checkFilters, withTransactionType } from './filterRules';

describe('checking the filter copy', () => {
  it.each([
    ['a price bound without a transaction type', { priceMin: '100000' }, 'transactionType', 'حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.'],
    ['a rent price without a period', { transactionType: 'rent', priceMax: '500000' }, 'rentPaymentPeriod', 'حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.'],
    ['more bedrooms at least than at most', { bedroomsMin: '3', bedroomsMax: '2' }, 'bedroomsMin', 'الحد الأدنى يجب ألا يتجاوز الحد الأعلى.'],
    ['a price minimum above its maximum', { transactionType: 'sale', priceMin: '9', priceMax: '5' }, 'priceMin', 'الحد الأدنى يجب ألا يتجاوز الحد الأعلى.'],
    ['half a bathroom', { bathroomsMin: '1.5' }, 'bathroomsMin', 'الحمامات: اكتب عدداً صحيحاً غير سالب.'],
    ['an unreadable area', { areaSqmMax: 'كبيرة' }, 'areaSqmMax', 'أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.'],
    ['a money field holding a note', { transactionType: 'sale', priceMin: makeAmountNote('المبلغ لا يكون سالباً.') }, 'priceMin', 'المبلغ لا يكون سالباً.'],
    ['mortgage years that are no whole number', { transactionType: 'mortgage', mortgageYears: '2.5' }, 'mortgageYears', 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.'],
    ['zero mortgage years', { transactionType: 'mortgage', mortgageYears: '٠' }, 'mortgageYears', 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.'],
  ])('refuses %s under its field', (_what, copy, key, message) => {
    expect(checkFilters(copy)).toEqual({ ok: false, key, message });
  });

  it('checks the mortgage years before the bounds', () => {
    expect(checkFilters({ transactionType: 'mortgage', mortgageYears: 'x', priceMin: 'y' })).toMatchObject({ key: 'mortgageYears' });
  });

  it('applies a sound copy without the location criteria', () => {
    const copy = { transactionType: 'rent', rentPaymentPeriod: 'monthly', priceMax: '750000', landmark: 'قرب', strategicPosition: 'ركن', bedroomsMin: '٣', mortgageYears: '' };
    expect(checkFilters(copy)).toEqual({
      ok: true,
      filters: { transactionType: 'rent', rentPaymentPeriod: 'monthly', priceMax: '750000', bedroomsMin: '٣', mortgageYears: '' },
    });
  });
});

describe('changing the transaction type', () => {
  it('drops the keys of the other types and empties both price bounds', () => {
    const copy = { transactionType: 'rent', rentPaymentPeriod: 'yearly', swapMode: 'direct', mortgageYears: '5', priceMin: '1', priceMax: '2', propertyType: 'house' };
    expect(withTransactionType(copy, 'mortgage')).toEqual({ transactionType: 'mortgage', mortgageYears: '5', priceMin: '', priceMax: '', propertyType: 'house' });
    expect(withTransactionType(copy, 'rent')).toEqual({ transactionType: 'rent', rentPaymentPeriod: 'yearly', priceMin: '', priceMax: '', propertyType: 'house' });
  });
});
