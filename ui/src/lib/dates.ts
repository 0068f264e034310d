// Dates are typed and shown day first ("5/3/2025") and sent year first ("2025-03-05").
// The office's day is the calendar day in Asia/Baghdad, whatever zone the computer uses.

import { toLatinDigits } from './digits';
import { countPhrase, dayForms } from './catalog';

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function isLeapYear(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

function daysInMonth(y: number, m: number): number {
  return [31, isLeapYear(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1];
}

/** True for exactly "YYYY-MM-DD" naming a real day (29 February only in leap years). */
export function isIsoDate(text: string): boolean {
  const m = ISO_DATE.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return mo >= 1 && mo <= 12 && d >= 1 && d <= daysInMonth(y, mo);
}

const pad2 = (digits: string) => digits.padStart(2, '0');

/** A typed date in the form "YYYY-MM-DD" when its form allows: year first with one or
 * two digits for month and day, or day first with a four-digit year; separators may be
 * "/", "\", ".", dashes or Arabic marks, digits Arabic or Latin. Anything else comes
 * back cleaned (ASCII digits, no blanks, "-" separators) for the caller to refuse.
 * The day itself is not checked: isIsoDate does that. */
export function normalizeDateText(text: string): string {
  const cleaned = toLatinDigits(text)
    .replace(/[\u200e\u200f\u061c\ufeff]|\s/g, '')
    .replace(/[/\\.\u066b\u060d\u2010-\u2015\u2212]/g, '-');
  const yearFirst = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(cleaned);
  if (yearFirst) return `${yearFirst[1]}-${pad2(yearFirst[2])}-${pad2(yearFirst[3])}`;
  const dayFirst = /^(\d{1,2})-(\d{1,2})-(\d{4})$/.exec(cleaned);
  if (dayFirst) return `${dayFirst[3]}-${pad2(dayFirst[2])}-${pad2(dayFirst[1])}`;
  return cleaned;
}

const BAGHDAD = 'Asia/Baghdad';
const baghdadParts = new Intl.DateTimeFormat('en-US', {
  timeZone: BAGHDAD,
  numberingSystem: 'latn',
  calendar: 'gregory',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

type WallClock = { date: string; hour: number; minute: string };

function baghdadWallClock(moment: Date): WallClock | null {
  if (Number.isNaN(moment.getTime())) return null;
  const parts: Record<string, string> = {};
  for (const p of baghdadParts.formatToParts(moment)) parts[p.type] = p.value;
  // Years before 1 come back as era years; the office never stores such moments.
  const date = `${parts.year.padStart(4, '0')}-${parts.month}-${parts.day}`;
  return { date, hour: Number(parts.hour) % 24, minute: parts.minute };
}

const MOMENT = /^\d{4}-\d{2}-\d{2}T/;

// The instant a stored moment text names, or null for any other text.
function parseMoment(text: string): Date | null {
  if (!MOMENT.test(text)) return null;
  const time = Date.parse(text);
  return Number.isNaN(time) ? null : new Date(time);
}

/** The calendar date "YYYY-MM-DD" of a moment (an RFC 3339 text or a Date) in the
 * Asia/Baghdad zone; "" for a text or Date that names no instant. */
export function baghdadDate(moment: string | Date): string {
  const instant = typeof moment === 'string' ? parseMoment(moment) : moment;
  return (instant && baghdadWallClock(instant)?.date) ?? '';
}

let reportedToday: string | null = null;

/** Records the date the core last reported as its today. A missing or invalid report
 * clears the previous one. */
export function reportCoreToday(date: unknown): void {
  reportedToday = typeof date === 'string' && isIsoDate(date) ? date : null;
}

/** The pages' current date: the later of today in Baghdad at `now` and the date the
 * core last reported, so that a computer clock running behind never moves the day back. */
export function today(now: Date = new Date()): string {
  const local = baghdadDate(now);
  return reportedToday !== null && reportedToday > local ? reportedToday : local;
}

function dayFirst(iso: string): string {
  const [y, m, d] = iso.split('-');
  return `${Number(d)}/${Number(m)}/${y}`;
}

/** "5/3/2025" for the date "2025-03-05", and for a moment its Baghdad day; "" for "";
 * any other text unchanged. */
export function formatDate(text: string): string {
  if (text === '') return '';
  if (isIsoDate(text)) return dayFirst(text);
  const instant = parseMoment(text);
  const wall = instant && baghdadWallClock(instant);
  return wall ? dayFirst(wall.date) : text;
}

/** A moment's Baghdad day and time on a 12-hour clock with "ص" before noon and "م"
 * from noon ("5/3/2025 2:07 م"); a calendar date as formatDate; "" for ""; any other
 * text unchanged. */
export function formatDateTime(text: string): string {
  if (text === '' || isIsoDate(text)) return formatDate(text);
  const instant = parseMoment(text);
  const wall = instant && baghdadWallClock(instant);
  if (!wall) return text;
  const hour12 = wall.hour % 12 === 0 ? 12 : wall.hour % 12;
  return `${dayFirst(wall.date)} ${hour12}:${wall.minute} ${wall.hour >= 12 ? 'م' : 'ص'}`;
}

// A year-first date not glued to other digits, a "/" before it, or a time after it.
const EMBEDDED_DATE = /(?<![\d/])\d{4}-\d{2}-\d{2}(?![\d:T])/g;

/** The text with every standalone year-first date rewritten day first, so that the
 * core's messages quoting dates read as the user types them. */
export function localizeDates(text: string): string {
  return text.replace(EMBEDDED_DATE, (iso) => formatDate(iso));
}

function dayNumber(iso: string): number {
  if (!isIsoDate(iso)) return Number.NaN;
  const [y, m, d] = iso.split('-').map(Number);
  const day = new Date(0);
  day.setUTCFullYear(y, m - 1, d); // setUTCFullYear keeps years below 100 as they are
  return Math.round(day.getTime() / 86_400_000);
}

/** Whole calendar days from date b to date a (negative when a is before b); NaN when
 * either is not a real "YYYY-MM-DD" date. */
export function daysBetween(a: string, b: string): number {
  return dayNumber(a) - dayNumber(b);
}

/** "بعد " and the count of n days, as after a preposition ("بعد يومين", "بعد 5 أيام"). */
export function afterDaysText(n: number): string {
  return `بعد ${countPhrase(n, dayForms, { oblique: true })}`;
}

/** An Arabic phrase for a due day seen from `todayDate`: "اليوم", "غداً", "بعد 3 أيام",
 * "منذ أمس", "منذ 4 أيام", or beyond ten days "في " and the date day first. A date
 * that cannot be compared is shown day first as it is. */
export function relativeDayText(date: string, todayDate: string): string {
  const n = daysBetween(date, todayDate);
  if (!Number.isFinite(n)) return formatDate(date);
  if (n === 0) return 'اليوم';
  if (n === 1) return 'غداً';
  if (n >= 2 && n <= 10) return afterDaysText(n);
  if (n === -1) return 'منذ أمس';
  if (n < -1) return `منذ ${countPhrase(-n, dayForms, { oblique: true })}`;
  return `في ${formatDate(date)}`;
}
