import { describe, expect, it } from 'vitest';
import {
  PHONE_MESSAGE,
  PIN_LENGTH_MESSAGE,
  PIN_PATTERN_MESSAGE,
  YEAR_MESSAGE,
  checkCriteriaRanges,
  checkNotes,
  checkQuickPin,
  checkReturnDate,
  checkSwapTerms,
  checkSwapWanted,
  checkYear,
  isSafeHttpsUrl,
  missingDetails,
  normalizeReminderNote,
  parseMortgageYears,
  parseReceiptDate,
  phoneFieldError,
  reminderDateAfter,
  validateClientRequest,
  validateSpecifications,
  type ClientRequestInput,
} from './validation';

const DECIMALS = 'أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.';

describe('checkQuickPin', () => {
  it.each(['2222', '3456', '6543', '98765', '345678'])('refuses the pattern %s', (pin) => {
    expect(checkQuickPin(pin)).toEqual({ error: PIN_PATTERN_MESSAGE });
  });
  it.each(['123', '1234567', '12a4', ''])('refuses the length or digits of %j', (pin) => {
    expect(checkQuickPin(pin)).toEqual({ error: PIN_LENGTH_MESSAGE });
  });
  it('accepts other PINs, Arabic-Indic digits answered in ASCII', () => {
    expect(checkQuickPin('2580')).toEqual({ pin: '2580' });
    expect(checkQuickPin(' ٣٤٦٥ ')).toEqual({ pin: '3465' });
    expect(checkQuickPin('۹۰۱۲')).toEqual({ pin: '9012' });
  });
});

describe('validateSpecifications', () => {
  const valid = { district: 'المنصور', areaSqm: '200', bedrooms: 0, frontageM: '12.5', depthM: null, floors: '' };

  it('passes a valid form and collects every message otherwise', () => {
    expect(validateSpecifications(valid)).toEqual({});
    expect(validateSpecifications({ district: ' ', areaSqm: '200.1234', bedrooms: 2.5, frontageM: '0', streetWidthM: '12,5' })).toEqual({
      district: 'اكتب اسم الحي أو المنطقة.',
      areaSqm: 'اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.',
      bedrooms: 'أدخل عدداً صحيحاً غير سالب.',
      frontageM: 'اكتب القياس بالأمتار، مثل 10 أو 12.5.',
      streetWidthM: 'اكتب القياس بالأمتار، مثل 10 أو 12.5.',
    });
    expect(validateSpecifications({ ...valid, areaSqm: '0' }).areaSqm).toBeDefined();
    expect(validateSpecifications({ ...valid, areaSqm: '٢٥٠٫٥'.replace('٫', '.') })).toEqual({});
    expect(validateSpecifications({ ...valid, bathrooms: -1 }).bathrooms).toBe('أدخل عدداً صحيحاً غير سالب.');
    expect(validateSpecifications({ ...valid, areaSqm: '9999999999999999' }).areaSqm).toBeDefined();
  });
});

describe('checkCriteriaRanges', () => {
  it.each([
    [{ areaSqmMin: '100', areaSqmMax: '200', bedroomsMin: '2' }, null],
    [{ areaSqmMin: '300', areaSqmMax: '200' }, 'المساحة (م²): الحد الأدنى لا يتجاوز الأعلى.'],
    [{ bedroomsMin: '2.5' }, 'غرف النوم: اكتب عدداً صحيحاً غير سالب.'],
    [{ frontageMMax: 'x' }, DECIMALS],
    [{ depthMMin: '5', depthMMax: '4', floorsMin: '1.5' }, 'النزال (م): الحد الأدنى لا يتجاوز الأعلى.'],
  ] as [Record<string, string>, string | null][])('%j', (criteria, message) => {
    if (message === null) expect(() => checkCriteriaRanges(criteria)).not.toThrow();
    else expect(() => checkCriteriaRanges(criteria)).toThrow(message);
  });
});

describe('validateClientRequest', () => {
  const base: ClientRequestInput = { name: 'علي', phone: '07701234567', type: 'sale', min: '', max: '300000000' };

  it.each([
    [{}, null],
    [{ name: ' ' }, 'اكتب اسم الزبون ورقم هاتفه.'],
    [{ phone: '0770' }, PHONE_MESSAGE],
    [{ min: '5', max: '3' }, 'أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.'],
    [{ max: '0' }, 'أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.'],
    [{ max: '' }, DECIMALS],
    [{ maxArea: '0 م²' }, 'المساحة المطلوبة يجب أن تكون أكبر من صفر.'],
    [{ areaAllowance: '20 م' }, 'حدد المساحة المطلوبة قبل إضافة هامش فوقها.'],
    [{ maxArea: '200 م²', areaAllowance: '20 م' }, null],
    [{ max: '999999999999999', priceAllowance: '1' }, 'المبلغ أكبر من الحد المدعوم.'],
    [{ type: 'mortgage', criteria: { mortgageYears: '0' } }, 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.'],
    [{ criteria: { areaSqmMin: '300 م²', areaSqmMax: '200 م' } }, 'المساحة (م²): الحد الأدنى لا يتجاوز الأعلى.'],
  ] as [Partial<ClientRequestInput>, string | null][])('%j', (over, message) => {
    const request = { ...base, ...over };
    if (message === null) expect(() => validateClientRequest(request)).not.toThrow();
    else expect(() => validateClientRequest(request)).toThrow(message);
  });
});

describe('swap terms and limited texts', () => {
  it('cleans swap terms', () => {
    expect(checkSwapTerms({ mode: 'direct', difference: 'x' })).toEqual({ mode: 'direct' });
    expect(checkSwapTerms({ mode: 'difference', difference: '1,500,000', payer: 'owner' })).toEqual({
      mode: 'difference',
      difference: '1500000.000',
      payer: 'owner',
    });
    expect(() => checkSwapTerms({ mode: '' })).toThrow('حدد نوع البدل: مباشر أو مع فارق سعري.');
    expect(() => checkSwapTerms({ mode: 'difference', difference: '5', payer: '' })).toThrow('حدد من يدفع الفارق السعري.');
    expect(() => checkSwapTerms({ mode: 'difference', difference: '0', payer: 'counterparty' })).toThrow(
      'الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق.',
    );
    expect(() => checkSwapTerms({ mode: 'difference', difference: '1,5000', payer: 'owner' })).toThrow(DECIMALS);
  });

  it('limits texts in characters, not UTF-16 units', () => {
    expect(checkSwapWanted('ش'.repeat(300))).toHaveLength(300);
    expect(() => checkSwapWanted('ش'.repeat(301))).toThrow('«المطلوب بالمقابل» حتى 300 حرف.');
    expect(checkSwapWanted('😀'.repeat(300))).toBeDefined();
    expect(checkSwapWanted('   ')).toBeUndefined();
    expect(() => checkNotes('x'.repeat(1001))).toThrow('«ملاحظات داخلية» حتى 1000 حرف.');
    expect(checkNotes('  نص  ')).toBe('نص');
    expect(normalizeReminderNote('  اتصل \n  غداً\tصباحاً ')).toBe('اتصل غداً صباحاً');
    expect(() => normalizeReminderNote('a '.repeat(101))).toThrow('«ملاحظة التذكير» حتى 200 حرف.');
  });

  it('reads mortgage years', () => {
    expect(parseMortgageYears(' ')).toBeNull();
    expect(parseMortgageYears('٣')).toBe(3);
    for (const bad of ['0', '2.5', '-1', 'سنة']) {
      expect(() => parseMortgageYears(bad)).toThrow('مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.');
    }
  });
});

describe('dates', () => {
  it('adds 1 to 365 days to a reminder date', () => {
    expect(reminderDateAfter('2024-12-31', 1)).toBe('2025-01-01');
    expect(reminderDateAfter('2024-02-28', 365)).toBe('2025-02-27');
    expect(() => reminderDateAfter('2025-01-01', 0)).toThrow('اختر مدة التذكير من يوم واحد إلى 365 يوماً.');
    expect(() => reminderDateAfter('2025-01-01', 366)).toThrow('اختر مدة التذكير');
  });

  it('checks the year of a year-first date only', () => {
    expect(() => checkYear('1899-12-31')).toThrow(YEAR_MESSAGE);
    expect(() => checkYear('2101-1-1')).toThrow(YEAR_MESSAGE);
    expect(() => checkYear('2100-12-31')).not.toThrow();
    expect(() => checkYear('31/12/1899')).not.toThrow();
  });

  it('reads a receipt date within the last year', () => {
    expect(parseReceiptDate('', '2025-03-05')).toBe('2025-03-05');
    expect(parseReceiptDate('5/3/2025', '2025-03-05')).toBe('2025-03-05');
    expect(parseReceiptDate('٢٨/٢/٢٠٢٣', '2024-02-29')).toBe('2023-02-28');
    expect(() => parseReceiptDate('27/2/2023', '2024-02-29')).toThrow('تاريخ القبض أقدم من سنة (قبل 2023-02-28). راجع التاريخ.');
    expect(() => parseReceiptDate('6/3/2025', '2025-03-05')).toThrow('تاريخ القبض لا يكون في المستقبل.');
    expect(() => parseReceiptDate('30/2/2025', '2025-03-05')).toThrow('اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.');
    expect(() => parseReceiptDate('1/1/1899', '2025-03-05')).toThrow(YEAR_MESSAGE);
  });

  it('checks a return date against the deal date, or the start of an ending rent', () => {
    const rent = { type: 'rent', date: '2025-01-01', start: '2025-02-01', commissionPending: false };
    expect(() => checkReturnDate(rent, '2025-01-15', 'available', '2025-06-01')).toThrow(
      'تاريخ الإعادة لا يسبق 2025-02-01. راجع تاريخ الصفقة أو بداية الإيجار.',
    );
    expect(() => checkReturnDate(rent, '2025-01-15', 'cancelled', '2025-06-01')).not.toThrow();
    expect(() => checkReturnDate({ ...rent, commissionPending: true }, '2025-01-15', 'available', '2025-06-01')).not.toThrow();
    expect(() => checkReturnDate(rent, '2025-06-02', 'cancelled', '2025-06-01')).toThrow('اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.');
    expect(() => checkReturnDate(rent, '1800-01-01', 'cancelled', '2025-06-01')).toThrow(YEAR_MESSAGE);
  });
});

describe('small checks', () => {
  it('gives the phone field its message', () => {
    expect(phoneFieldError(' ')).toBeUndefined();
    expect(phoneFieldError(' ', 'اكتب رقم الهاتف.')).toBe('اكتب رقم الهاتف.');
    expect(phoneFieldError('0770 123 4567')).toBeUndefined();
    expect(phoneFieldError('0770')).toBe(PHONE_MESSAGE);
  });

  it.each([
    ['https://example.com/a', true],
    ['http://example.com', false],
    ['https://user:pw@example.com', false],
    ['https://', false],
    ['javascript:alert(1)', false],
    ['example.com', false],
  ])('%s is safe: %s', (link, safe) => {
    expect(isSafeHttpsUrl(link)).toBe(safe);
  });

  it('lists the missing recommended details in order', () => {
    expect(missingDetails({ landmark: ' ', frontageM: null, depthM: '10', deedType: null }, false)).toEqual([
      'صورة للعقار',
      'النقطة الدالة',
      'الواجهة',
      'نوع السند',
    ]);
    expect(missingDetails({ landmark: 'x', frontageM: '1', depthM: '1', deedType: 'طابو' }, true)).toEqual([]);
  });
});
