import { describe, expect, it } from 'vitest';
import shared from '../shared/money-cases.json';
import {
  amountHint,
  amountNoteText,
  divideHalfUp,
  formatAmount,
  formatSignedAmount,
  formatThousandths,
  isAmountNote,
  makeAmountNote,
  MAX_SCALED,
  normalizeAmountText,
  parseAmount,
  parseAreaText,
} from './money';

type SharedCase = { text: string; decimals: number; value?: string; refusal?: string };

describe('parseAmount', () => {
  it.each(shared.cases as SharedCase[])('reads $text at $decimals decimals as the core does', (c) => {
    const got = parseAmount(c.text, c.decimals);
    if (c.value !== undefined) expect(got).toEqual({ ok: true, value: BigInt(c.value) });
    else expect(got).toEqual({ ok: false, message: c.refusal });
  });

  it('holds the largest amount exactly, where a floating-point reader would round it', () => {
    const got = parseAmount('999999999999999.999');
    expect(got).toEqual({ ok: true, value: MAX_SCALED });
    // 999999999999999.999 as a double is 1e15: the last thousandth must survive.
    expect(got.ok && got.value % 1000n).toBe(999n);
    expect(parseAmount('123456789012345.678')).toEqual({ ok: true, value: 123456789012345678n });
  });

  it('refuses an amount note with its own reason', () => {
    const note = makeAmountNote('المبلغ غير مكتمل');
    expect(isAmountNote(note)).toBe(true);
    expect(amountNoteText(note)).toBe('المبلغ غير مكتمل');
    expect(amountNoteText('1500')).toBe('');
    expect(parseAmount(note)).toEqual({ ok: false, message: 'المبلغ غير مكتمل' });
    expect(parseAmount('!!1500')).toEqual({ ok: false, message: '!1500' });
  });
});

describe('normalizeAmountText', () => {
  it.each([
    ['١٬٥٠٠', '1500'],
    [' 1 5 ', '1,5'], // a blank separates groups but never makes a decimal comma
    ['1,5', '1.5'],
    ['1,500.25', '1500.25'],
    ['12.', '12.'],
    ['1,500.5,0', '1,500.5,0'],
    ['\u200f٣\u200e', '3'],
    ['abc', 'abc'],
    ['', ''],
  ])('rewrites %j as %j', (input, output) => {
    expect(normalizeAmountText(input)).toBe(output);
  });
});

describe('display', () => {
  it.each([
    [0n, '0.000'],
    [1n, '0.001'],
    [-1500n, '-1.500'],
    [-5n, '-0.005'],
    [1_500_000_000n, '1500000.000'],
    [MAX_SCALED, '999999999999999.999'],
  ])('formatThousandths(%s) is %s', (scaled, text) => {
    expect(formatThousandths(scaled)).toBe(text);
  });

  it.each([
    ['1500000', '1,500,000'],
    ['1500000.000', '1,500,000'],
    ['2.50', '2.5'],
    ['0.125', '0.125'],
    ['999', '999'],
    ['1000', '1,000'],
    ['999999999999999.999', '999,999,999,999,999.999'],
    ['-1500.000', '-1,500'],
    ['غير مقروء', 'غير مقروء'],
  ])('formatAmount(%j) is %j', (text, shown) => {
    expect(formatAmount(text)).toBe(shown);
  });

  it.each([
    [-1500n, '\u22121.5'],
    [-1_234_567_000n, '\u22121,234,567'],
    [2500n, '2.5'],
    [0n, '0'],
  ])('formatSignedAmount(%s) is %j', (scaled, shown) => {
    expect(formatSignedAmount(scaled)).toBe(shown);
  });
});

describe('divideHalfUp', () => {
  it.each([
    [5n, 2n, 3n],
    [4n, 2n, 2n],
    [1n, 3n, 0n],
    [2n, 3n, 1n],
    [7n, 2n, 4n],
    [-5n, 2n, -2n], // an exact half goes to the larger value
    [-7n, 3n, -2n],
    [0n, 5n, 0n],
    [MAX_SCALED * 5_000_000n, 300_000_000n, 16_666_666_666_666_667n],
  ])('%s ÷ %s is %s', (a, b, q) => {
    expect(divideHalfUp(a, b)).toBe(q);
  });

  it('refuses a divisor that is not positive', () => {
    expect(() => divideHalfUp(1n, 0n)).toThrow(RangeError);
    expect(() => divideHalfUp(1n, -3n)).toThrow(RangeError);
  });
});

describe('amountHint', () => {
  it.each([
    ['sale', '250', 'هل تقصد 250,000,000 د.ع (250 مليون)؟'],
    ['sale', '5000', 'هل تقصد 5,000,000 د.ع (5 مليون) أو 5,000,000,000 د.ع (5 مليار)؟'],
    ['sale', '3', 'هل تقصد 3,000,000 د.ع (3 مليون)؟'],
    ['sale', '1.5', 'هل تقصد 1,000,000 د.ع (1 مليون)؟'],
    ['swap', '75000', 'هل تقصد 75,000,000 د.ع (75 مليون)؟'],
    ['mortgage', '120', 'هل تقصد 120,000,000 د.ع (120 مليون)؟'],
    ['sale', '60000', 'هل تقصد 60,000,000 د.ع (60 مليون)؟'],
    ['sale', '999999', 'هل تقصد 999,999,000 د.ع (999.999 مليون)؟'],
    ['rent', '750', 'هل تقصد 750,000 د.ع؟'],
    ['rent', '49999.5', 'هل تقصد 49,999,500 د.ع؟'],
    ['rent', '50000', ''],
    ['sale', '1000000', ''],
    ['sale', '0', ''],
    ['sale', '0.5', ''], // a proposal of zero dinars would be no help
    ['sale', 'abc', ''],
    ['sale', '!ناقص', ''],
  ])('%s at %j gives %j', (type, text, hint) => {
    expect(amountHint(type, text)).toBe(hint);
  });
});

describe('parseAreaText', () => {
  it.each([
    ['٢٠٠ م²', '200'],
    ['200م2', '200'],
    ['200 متر مربع', '200'],
    ['200 مترمربع.', '200'],
    ['150.5 متر', '150.5'],
    ['150 م.', '150'],
    ['1,200 SQM', '1200'],
    ['90 M²', '90'],
    ['90m', '90'],
    ['م 200', 'م,200'], // a unit before the number is not a unit word
    ['200 قدم', '200,قدم'],
  ])('%j reads as %j', (text, normal) => {
    expect(parseAreaText(text)).toBe(normal);
  });
});
