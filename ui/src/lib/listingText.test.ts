import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptySpecifications } from './catalog';
import { inDesktop, openExternal, openLink } from './external';
import { advertText, listingSummaryLines, matchesMessage, type ListingForText } from './listingText';
import { loadPaper, receiptLengthMm, savePaper } from './printPaper';

function listing(over: Partial<ListingForText['specifications']> = {}, offer: Partial<ListingForText['offer']> = {}): ListingForText {
  return {
    id: 'abcdef12-0000-4000-8000-000000000000',
    specifications: { ...emptySpecifications(), propertyType: 'apartment', district: 'الكرادة', areaSqm: '120.000', ...over },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null, ...offer },
  };
}

const office = { name: 'مكتب الزيتونة', phone: '07701234567', footer: 'نعمل كل يوم' };

describe('advertText', () => {
  it('writes a bare listing without empty lines', () => {
    expect(advertText(listing(), { name: 'مكتب الزيتونة' })).toBe(
      ['شقة في الكرادة — للبيع', 'المساحة: 120 م²', 'السعر المعلن: 150,000,000 د.ع', 'مكتب الزيتونة'].join('\n'),
    );
  });

  it('lists the filled specifications in section order with short labels, amenities and the office', () => {
    const text = advertText(
      listing(
        { landmark: 'قرب الجامع', frontageM: '10', bedrooms: 3, constructionCondition: 'new', amenities: ['garage', 'roof'], services: ['water'], deedType: 'طابو' },
        { transactionType: 'rent', askingPrice: '750000', rentPaymentPeriod: 'monthly' },
      ),
      office,
    );
    expect(text.split('\n')).toEqual([
      'شقة في الكرادة — للإيجار',
      'المساحة: 120 م²',
      'الموقع: قرب الجامع',
      'الواجهة: 10 م',
      'حالة البناء: جديد',
      'نوع السند: طابو',
      'غرف النوم: 3',
      'المرافق: كراج، سطح',
      'السعر المعلن: 750,000 د.ع شهرياً',
      'مكتب الزيتونة',
      'للاستفسار: 07701234567',
      'نعمل كل يوم',
    ]);
  });

  it('adds the swap terms and wanted text, and the mortgage years', () => {
    const swap = advertText(listing({}, { transactionType: 'swap', swap: { mode: 'direct' }, swapWanted: 'دار في المنصور' }), office);
    expect(swap).toContain('\nبدل مباشر — دون فارق سعري\nالمطلوب بالمقابل: دار في المنصور\n');
    expect(swap).toContain('القيمة التقديرية للعقار: 150,000,000 د.ع');
    const mortgage = advertText(listing({}, { transactionType: 'mortgage', mortgageYears: 2 }), office);
    expect(mortgage).toContain('\nمدة الرهن: سنتان\n');
  });
});

describe('matchesMessage', () => {
  it('greets, counts, numbers the listings and marks every line right to left', () => {
    const rent = listing({}, { transactionType: 'rent', askingPrice: '500000', rentPaymentPeriod: 'quarterly' });
    const message = matchesMessage([listing(), rent], office, '  ');
    const lines = message.split('\n');
    expect(lines[0]).toBe('\u200fمرحباً،');
    expect(lines[1]).toBe('\u200fعقاران مطابقان لطلبك:');
    expect(lines.filter((l) => l !== '').every((l) => l.startsWith('\u200f'))).toBe(true);
    expect(lines).toContain('\u200fالإيجار: 500,000 د.ع كل 3 أشهر');
    expect(lines).toContain('\u200f2. شقة في الكرادة — للإيجار');
    expect(lines.at(-1)).toBe('\u200fللاستفسار: 07701234567');
    expect(message).not.toMatch(/\n\n\n/);
  });

  it('names the client and uses the one form for a single listing', () => {
    const message = matchesMessage([listing()], { name: 'مكتب' }, ' أبو   علي ');
    expect(message.split('\n').slice(0, 2)).toEqual(['\u200fمرحباً أبو علي،', '\u200fعقار واحد مطابق لطلبك:']);
    expect(listingSummaryLines(listing(), 1)).toEqual([
      '1. شقة في الكرادة — للبيع',
      'المساحة: 120 م²',
      'السعر المعلن: 150,000,000 د.ع',
      'رقم العقار: ABCDEF',
    ]);
  });
});

describe('external links', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('opens only safe https links, through the shell inside the program', async () => {
    const invoke = vi.fn(async () => null);
    vi.stubGlobal('__QUARN__', { invoke });
    expect(inDesktop()).toBe(true);
    expect(await openLink('http://example.com')).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    expect(await openLink('https://example.com/x')).toBe(true);
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://example.com/x' });
  });

  it('never fails: a refused opener is logged and answers false', async () => {
    vi.stubGlobal('__QUARN__', { invoke: async () => Promise.reject(new Error('no browser')) });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await openExternal('https://example.com')).toBe(false);
    expect(warn).toHaveBeenCalledWith('[quarn] could not open a link in the browser', expect.any(Error));
  });

  it('opens a new window without access back outside the program', async () => {
    const open = vi.fn(() => null);
    vi.stubGlobal('open', open);
    expect(inDesktop()).toBe(false);
    expect(await openExternal('https://example.com')).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.com', '_blank', 'noopener,noreferrer');
  });
});

describe('receipt paper', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('remembers a known choice and falls back to A5', () => {
    const store = new Map<string, string>();
    vi.stubGlobal('localStorage', { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) });
    expect(loadPaper()).toBe('a5');
    savePaper('80mm');
    expect(store.get('quarn-receipt-paper')).toBe('80mm');
    expect(loadPaper()).toBe('80mm');
    store.set('quarn-receipt-paper', 'a3');
    expect(loadPaper()).toBe('a5');
  });

  it('survives a storage that fails', () => {
    const failing = () => {
      throw new Error('denied');
    };
    vi.stubGlobal('localStorage', { getItem: failing, setItem: failing });
    expect(loadPaper()).toBe('a5');
    expect(() => savePaper('a4')).not.toThrow();
  });

  it('measures an 80 mm receipt', () => {
    expect(receiptLengthMm(378)).toBe(117);
  });
});
