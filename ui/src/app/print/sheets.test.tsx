// @vitest-environment jsdom
// The printed papers' contents and the receipt copy rules, without printing.
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptySpecifications } from '../../lib';
import type { PublicListing } from '../../lib';
import { DEAL_ID, makeDeal, office } from '../testing/printFixtures';
import { MARKS_KEY, addMark, cleanName, printedBefore, readMarks, receiptKey, receiptNumber, type PrintDeal } from './receiptCopy';
import { PropertySheet, ReceiptSheet, receiptFigures, totalsLabels } from './sheets';

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});


describe('receipt numbers and marks', () => {
  it('numbers a receipt by the deal id and its position', () => {
    expect(receiptNumber(DEAL_ID, 2)).toBe('3FA85F-3');
    expect(receiptNumber(DEAL_ID, 0)).toBe('3FA85F-1');
  });

  it('keys a corrected receipt by its number of corrections', () => {
    expect(receiptKey({ id: 'r1' })).toBe('r1');
    expect(receiptKey({ id: 'r1', corrections: [] })).toBe('r1');
    expect(receiptKey({ id: 'r1', corrections: [{ at: 'a', amount: '1' }, { at: 'b', amount: '2' }] })).toBe('r1#2');
  });

  it('adds a mark once and keeps the newest 5000', () => {
    localStorage.setItem(MARKS_KEY, JSON.stringify(Array.from({ length: 5000 }, (_, i) => `m${i}`)));
    addMark('m4999');
    expect(readMarks()).toHaveLength(5000);
    addMark('new');
    const marks = readMarks();
    expect(marks).toHaveLength(5000);
    expect(marks[0]).toBe('m1');
    expect(marks.at(-1)).toBe('new');
  });

  it.each([['not json'], ['{"a":1}'], ['"text"'], ['null']])('reads the stored value %j as no marks', (stored) => {
    localStorage.setItem(MARKS_KEY, stored);
    expect(readMarks()).toEqual([]);
    addMark('r1');
    expect(readMarks()).toEqual(['r1']);
  });

  it('goes on when storage refuses', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => addMark('r1')).not.toThrow();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readMarks()).toEqual([]);
  });
});

describe('printedBefore', () => {
  const corrected = { id: 'r1', amount: '300000.000', correctedAmount: '250000.000', date: '2025-03-01', corrections: [{ at: '2025-03-10T09:00:00Z', amount: '250000.000' }] };
  it.each([
    ['an uncorrected receipt never printed', { id: 'r1', amount: '1.000', date: '2025-03-01' }, [], false],
    ['an uncorrected receipt the core counted', { id: 'r1', amount: '1.000', date: '2025-03-01', printedAt: '2025-03-02T10:00:00Z' }, [], true],
    ['an uncorrected receipt marked here', { id: 'r1', amount: '1.000', date: '2025-03-01' }, ['r1'], true],
    ['printed once, then corrected', { ...corrected, printedAt: '2025-03-02T10:00:00Z', lastPrintedAt: '2025-03-02T10:00:00Z' }, ['r1'], false],
    ['printed after the correction', { ...corrected, printedAt: '2025-03-02T10:00:00Z', lastPrintedAt: '2025-03-11T08:00:00Z' }, [], true],
    ['printed at the moment of the correction', { ...corrected, printedAt: '2025-03-10T09:00:00Z' }, [], true],
    ['corrected and marked here after the correction', { ...corrected, printedAt: '2025-03-02T10:00:00Z' }, ['r1#1'], true],
  ])('%s', (_, receipt, marks, expected) => {
    expect(printedBefore(makeDeal([receipt]), 'r1', marks)).toBe(expected);
  });

  it('judges a receipt missing from the deal by its id mark', () => {
    expect(printedBefore(makeDeal([]), 'gone', ['gone'])).toBe(true);
    expect(printedBefore(makeDeal([]), 'gone', ['gone#1'])).toBe(false);
  });
});

describe('the receipt sheet', () => {
  const receipts = [
    { id: 'r1', amount: '100000.000', date: '2025-03-01' },
    { id: 'r2', amount: '150000.000', date: '2025-03-02' },
    { id: 'r3', amount: '250000.000', date: '2025-03-05' },
  ];

  function renderReceipt(deal: PrintDeal, receiptId: string, copyDate: string | null = null) {
    const figures = receiptFigures(deal, receiptId)!;
    return render(<ReceiptSheet office={office} deal={deal} receiptId={receiptId} figures={figures} copyDate={copyDate} />);
  }

  it('prints the original with its number, words, rows and totals', () => {
    const { container } = renderReceipt(makeDeal(receipts, { buyer: '  أحمد\u200f   علي 😀👍🏽 ' }), 'r3');
    const text = container.textContent!;
    expect(container.querySelector('.sheet-title')!.textContent).toBe('وصل قبض');
    expect(container.querySelector('.sheet-copy')).toBeNull();
    expect(text).toContain('رقم الوصل: 3FA85F-3');
    expect(text).toContain('التاريخ: 5/3/2025');
    expect(text).toContain('فقط مئتان وخمسون ألف دينار عراقي لا غير');
    expect(container.querySelector('.sheet-rows dd')!.textContent).toBe('أحمد علي · 07701234567');
    expect(text).toContain('سعي المكتب عن بيع عقار في دار سكنية في الكرادة · رقم العقار ABCDEF');
    expect([...container.querySelectorAll('.sheet-totals > div')].map((row) => row.textContent)).toEqual([
      'إجمالي السعي1,000,000 د.ع',
      'المقبوض حتى هذا الوصل500,000 د.ع',
      'المتبقي500,000 د.ع',
    ]);
    expect(text).toContain('توقيع المستلم وختم المكتب');
    expect(container.querySelector('.sheet-footer')!.textContent).toBe(office.footer);
  });

  it('keeps office texts as text, never markup', () => {
    const figures = receiptFigures(makeDeal(receipts), 'r1')!;
    const hostile = { ...office, name: '<img src=x onerror=alert(1)>', footer: '<b>عرض</b>' };
    const { container } = render(<ReceiptSheet office={hostile} deal={makeDeal(receipts, { buyer: '<i>x</i>' })} receiptId="r1" figures={figures} copyDate={null} />);
    expect(container.querySelector('img, b, i')).toBeNull();
    expect(container.querySelector('h1')!.textContent).toBe(hostile.name);
  });

  it('marks a copy with the day it is printed', () => {
    const { container } = renderReceipt(makeDeal(receipts), 'r1', '2025-04-07');
    expect(container.querySelector('.sheet-copy')!.textContent).toBe('نسخة — طُبعت في 7/4/2025');
  });

  it('titles a corrected receipt and notes the amount before the correction', () => {
    const deal = makeDeal([
      { id: 'r1', amount: '300000.000', correctedAmount: '250000.000', date: '2025-03-01', corrections: [{ at: '2025-03-10T09:00:00Z', amount: '250000.000' }] },
    ]);
    const { container } = renderReceipt(deal, 'r1');
    expect(container.querySelector('.sheet-title')!.textContent).toBe('وصل قبض مصحَّح');
    expect(container.querySelector('.sheet-correction')!.textContent).toBe('المبلغ الأصلي 300,000 د.ع، صُحّح في 2025-03-10');
    expect(container.querySelector('.sheet-amount')!.textContent).toBe('250,000 د.ع');
  });

  it('leaves out the words of an amount that cannot be written, and prints dollars in $', () => {
    const { container } = renderReceipt(makeDeal([{ id: 'r1', amount: '12.500', date: '2025-03-01' }], { currency: 'USD', fee: '100.000' }), 'r1');
    expect(container.querySelector('.sheet-words')).toBeNull();
    expect(container.querySelector('.sheet-amount')!.textContent).toBe('12.5 $');
  });

  it('makes no figures for a receipt the deal does not hold', () => {
    expect(receiptFigures(makeDeal(receipts), 'r9')).toBeNull();
  });

  it.each([
    [{ feeIsCurrent: false }, ['إجمالي السعي', 'المقبوض حتى هذا الوصل', 'المتبقي']],
    [{ feeIsCurrent: true }, ['إجمالي السعي (الحالي)', 'المقبوض حتى هذا الوصل', 'المتبقي (حسب السعي الحالي)']],
    [{ feeIsCurrent: false, feeAfterReturn: true as const }, ['إجمالي السعي (بعد إعادة العقار)', 'المقبوض حتى هذا الوصل', 'المتبقي (حسب السعي بعد الإعادة)']],
  ])('labels the totals for %j', (flags, labels) => {
    expect(totalsLabels(flags)).toEqual(labels);
  });

  it.each([
    ['\u202bأحمد\u202c \u2066علي\u2069', 'أحمد علي'],
    ['سارة👩‍👩‍👧محمد', 'سارة محمد'],
    ['🇮🇶 كريم', 'كريم'],
    ['\n\t زينب \u00a0 حسن ', 'زينب حسن'],
  ])('cleans the buyer name %j', (raw, clean) => {
    expect(cleanName(raw)).toBe(clean);
  });
});

describe('the property sheet', () => {
  function listing(offer: Partial<PublicListing['offer']>, specs: Partial<PublicListing['specifications']> = {}): PublicListing {
    return {
      id: 'abcdef12-1111-4222-8333-000000000001',
      specifications: { ...emptySpecifications(), district: 'الكرادة', areaSqm: '250', ...specs },
      offer: { transactionType: 'sale', askingPrice: '350000000.000', rentPaymentPeriod: null, ...offer },
    };
  }

  it('prints the letterhead, number, title and price, and no photo block without an image', () => {
    const { container } = render(
      <PropertySheet office={office} property={listing({ notes: 'المالك مستعجل' }, { bedrooms: 4, amenities: ['garage', 'pool'] })} printDate="2025-03-05" />,
    );
    const text = container.textContent!;
    expect(container.querySelector('.sheet-letterhead h1')!.textContent).toBe('مكتب الرافدين');
    expect(container.querySelector('.sheet-address')!.textContent).toBe('بغداد\nشارع فلسطين');
    expect(text).toContain('هاتف: 07800000000');
    expect(text).toContain('رقم العقار: ABCDEF');
    expect(text).toContain('5/3/2025');
    expect(container.querySelector('.sheet-title')!.textContent).toBe('دار سكنية في الكرادة — للبيع');
    expect(container.querySelector('.sheet-amount-box')!.textContent).toBe('السعر المعلن: 350,000,000 د.ع');
    expect(container.querySelector('.sheet-photo')).toBeNull();
    expect(container.querySelector('.sheet-tags')!.textContent).toBe('كراج، pool');
    expect(container.querySelector('.sheet-footer')!.textContent).toBe(`مكتب الرافدين · للاستفسار: 07800000000 · ${office.footer}`);
    expect(text).not.toContain('المالك مستعجل');
  });

  it.each([
    ['a stored photo, at preview size', 'quarn://localhost/media/ABCDEF12-1111-4222-8333-abcdefabcdef', 'quarn://localhost/media/ABCDEF12-1111-4222-8333-abcdefabcdef?size=preview'],
    ['an address that is not a stored file, as it is', 'quarn://localhost/media/x', 'quarn://localhost/media/x'],
  ])('prints the first public image when there is one: %s', (_, photo, shown) => {
    const { container } = render(<PropertySheet office={office} property={listing({})} printDate="2025-03-05" photo={photo} />);
    expect(container.querySelector('img.sheet-photo')!.getAttribute('src')).toBe(shown);
  });

  it('gives a specification value over 32 characters the whole row', () => {
    const long = 'خلف مستشفى الراهبات قرب جامع الرحمن'; // 35 characters
    const short = 'خلف المستشفى قرب جامع الرحمن تماماً'.slice(0, 32);
    const pairs = (landmark: string) => {
      const { container } = render(<PropertySheet office={office} property={listing({}, { landmark })} printDate="2025-03-05" />);
      const pair = [...container.querySelectorAll('.sheet-spec')].find((el) => el.textContent!.includes(landmark))!;
      const wide = pair.classList.contains('wide');
      cleanup();
      return wide;
    };
    expect(long.length).toBeGreaterThan(32);
    expect(pairs(long)).toBe(true);
    expect(short.length).toBe(32);
    expect(pairs(short)).toBe(false);
  });

  it('prints a swap as an estimate with its terms, and a rent with its period', () => {
    const swap = render(
      <PropertySheet
        office={office}
        property={listing({ transactionType: 'swap', swap: { mode: 'direct' }, swapWanted: 'شقة في المنصور' })}
        printDate="2025-03-05"
      />,
    ).container;
    expect(swap.querySelector('.sheet-title')!.textContent).toBe('دار سكنية في الكرادة — للبدل');
    expect(swap.querySelector('.sheet-amount-box')!.textContent).toBe('القيمة التقديرية للعقار: 350,000,000 د.ع');
    expect(swap.textContent).toContain('نوع البدلبدل مباشر — دون فارق سعري');
    expect(swap.textContent).toContain('المطلوب بالمقابلشقة في المنصور');
    cleanup();
    const rent = render(
      <PropertySheet office={office} property={listing({ transactionType: 'rent', askingPrice: '1500000.000', rentPaymentPeriod: 'quarterly' })} printDate="2025-03-05" />,
    ).container;
    expect(rent.querySelector('.sheet-amount-box')!.textContent).toBe('السعر المعلن: 1,500,000 د.ع / كل 3 أشهر');
  });

  it('leaves out the footer parts the office has not set', () => {
    const { container } = render(<PropertySheet office={{ name: 'مكتب' }} property={listing({})} printDate="2025-03-05" />);
    expect(container.querySelector('.sheet-footer')!.textContent).toBe('مكتب');
    expect(container.querySelector('.sheet-phone')).toBeNull();
  });
});
