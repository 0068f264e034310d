import { afterEach, describe, expect, it } from 'vitest';
import {
  afterDaysText,
  baghdadDate,
  daysBetween,
  formatDate,
  formatDateTime,
  isIsoDate,
  localizeDates,
  normalizeDateText,
  relativeDayText,
  reportCoreToday,
  today,
} from './dates';

describe('isIsoDate', () => {
  it.each([
    ['2025-03-05', true],
    ['2024-02-29', true],
    ['2000-02-29', true],
    ['2025-02-29', false],
    ['1900-02-29', false],
    ['2025-04-31', false],
    ['2025-13-01', false],
    ['2025-00-10', false],
    ['2025-01-00', false],
    ['2025-3-5', false],
    [' 2025-03-05', false],
    ['٢٠٢٥-٠٣-٠٥', false],
    ['2025-03-05T00:00:00Z', false],
  ])('%j is %s', (text, real) => {
    expect(isIsoDate(text)).toBe(real);
  });
});

describe('normalizeDateText', () => {
  it.each([
    ['5/3/2025', '2025-03-05'],
    ['٥/٣/٢٠٢٥', '2025-03-05'],
    ['5.3.2025', '2025-03-05'],
    ['05-03-2025', '2025-03-05'],
    ['5\\3\\2025', '2025-03-05'],
    ['۵٫۳٫۲۰۲۵', '2025-03-05'],
    ['5\u060d3\u060d2025', '2025-03-05'],
    ['5\u20133\u20132025', '2025-03-05'],
    [' 5 / 3 / 2025 ', '2025-03-05'],
    ['\u200f5/3/2025\u200e', '2025-03-05'],
    ['2025/3/5', '2025-03-05'],
    ['2025-03-05', '2025-03-05'],
    ['3/2025', '3-2025'], // a month and year alone: cleaned, left for the caller to refuse
    ['5/3/25', '5-3-25'],
    ['31/2/2025', '2025-02-31'], // the form is right; isIsoDate refuses the day
    ['', ''],
  ])('%j gives %j', (typed, sent) => {
    expect(normalizeDateText(typed)).toBe(sent);
  });
});

describe('Baghdad days', () => {
  it.each([
    ['2025-03-04T20:59:59Z', '2025-03-04'],
    ['2025-03-04T21:00:00Z', '2025-03-05'], // Baghdad is three hours ahead
    ['2025-03-05T02:30:00+06:00', '2025-03-04'],
    ['2024-12-31T22:00:00.000Z', '2025-01-01'],
    ['not a moment', ''],
    ['2025-03-05', ''],
  ])('baghdadDate(%j) is %j', (moment, date) => {
    expect(baghdadDate(moment)).toBe(date);
  });

  afterEach(() => reportCoreToday(undefined));

  it('today takes the later of the Baghdad date and the core report', () => {
    const now = new Date('2025-03-04T22:00:00Z'); // already the 5th in Baghdad, still the 4th here
    expect(today(now)).toBe('2025-03-05');
    reportCoreToday('2025-03-07');
    expect(today(now)).toBe('2025-03-07');
    reportCoreToday('2025-03-01'); // a report behind the clock never moves the day back
    expect(today(now)).toBe('2025-03-05');
    reportCoreToday('2025-03-07');
    reportCoreToday('2025-02-30'); // an invalid report clears the old one
    expect(today(now)).toBe('2025-03-05');
    reportCoreToday('2025-03-07');
    reportCoreToday(null);
    expect(today(now)).toBe('2025-03-05');
  });
});

describe('formatDate and formatDateTime', () => {
  it.each([
    ['2025-03-05', '5/3/2025'],
    ['2025-12-25', '25/12/2025'],
    ['2025-03-04T21:30:00Z', '5/3/2025'],
    ['', ''],
    ['2025-02-30', '2025-02-30'],
    ['غداً', 'غداً'],
    ['2025-03-05Tnonsense', '2025-03-05Tnonsense'],
  ])('formatDate(%j) is %j', (text, shown) => {
    expect(formatDate(text)).toBe(shown);
  });

  it.each([
    ['2025-03-05T11:07:00Z', '5/3/2025 2:07 م'],
    ['2025-03-05T09:00:00Z', '5/3/2025 12:00 م'], // noon in Baghdad
    ['2025-03-04T21:05:00Z', '5/3/2025 12:05 ص'], // just after midnight
    ['2025-03-05T05:59:00Z', '5/3/2025 8:59 ص'],
    ['2025-03-05T20:59:00Z', '5/3/2025 11:59 م'],
    ['2025-03-05', '5/3/2025'],
    ['', ''],
    ['later', 'later'],
  ])('formatDateTime(%j) is %j', (text, shown) => {
    expect(formatDateTime(text)).toBe(shown);
  });
});

describe('localizeDates', () => {
  it.each([
    ['ينتهي العقد في 2025-03-05.', 'ينتهي العقد في 5/3/2025.'],
    ['من 2025-01-01 إلى 2025-12-31', 'من 1/1/2025 إلى 31/12/2025'],
    ['12025-03-05', '12025-03-05'],
    ['2025-03-051', '2025-03-051'],
    ['a/2025-03-05', 'a/2025-03-05'],
    ['2025-03-05T10:00:00Z', '2025-03-05T10:00:00Z'],
    ['2025-03-05:', '2025-03-05:'],
    ['2025-02-30 ليس يوماً', '2025-02-30 ليس يوماً'],
  ])('%j reads %j', (text, shown) => {
    expect(localizeDates(text)).toBe(shown);
  });
});

describe('day counts', () => {
  it.each([
    ['2025-03-05', '2025-03-05', 0],
    ['2025-03-01', '2025-02-28', 1],
    ['2024-03-01', '2024-02-28', 2],
    ['2025-01-01', '2025-12-31', -364],
    ['2026-03-29', '2026-03-28', 1], // a day with a clock change elsewhere is still one day
    ['0099-01-02', '0099-01-01', 1],
  ])('daysBetween(%s, %s) is %d', (a, b, n) => {
    expect(daysBetween(a, b)).toBe(n);
  });

  it('daysBetween of a date that is not real is NaN', () => {
    expect(daysBetween('2025-02-30', '2025-03-01')).toBeNaN();
  });

  it.each([
    ['2025-03-05', 'اليوم'],
    ['2025-03-06', 'غداً'],
    ['2025-03-07', 'بعد يومين'],
    ['2025-03-08', 'بعد 3 أيام'],
    ['2025-03-15', 'بعد 10 أيام'],
    ['2025-03-16', 'في 16/3/2025'],
    ['2025-03-04', 'منذ أمس'],
    ['2025-03-03', 'منذ يومين'],
    ['2025-03-02', 'منذ 3 أيام'],
    ['2025-02-20', 'منذ 13 يوماً'],
    ['2025-02-30', '2025-02-30'],
  ])('relativeDayText(%s) seen from 2025-03-05 is %j', (date, text) => {
    expect(relativeDayText(date, '2025-03-05')).toBe(text);
  });

  it.each([
    [1, 'بعد يوم واحد'],
    [2, 'بعد يومين'],
    [7, 'بعد 7 أيام'],
    [30, 'بعد 30 يوماً'],
  ])('afterDaysText(%d) is %j', (n, text) => {
    expect(afterDaysText(n)).toBe(text);
  });
});
