// The checks a page runs before it sends a write command, mirroring the core's, so
// that a wrong entry is reported next to its field before anything is sent. The core
// checks everything again. A failing check throws a plain Error with its Arabic
// message (validateSpecifications alone answers a map of all its messages).

import { characterForms, countPhrase, specificationSections } from './catalog';
import { isIsoDate, normalizeDateText, today } from './dates';
import { toLatinDigits } from './digits';
import { MAX_SCALED, TOO_LARGE_MESSAGE, formatThousandths, normalizeAmountText, parseAmount, parseAreaText } from './money';
import { phoneKey } from './phones';
import type { SwapTerms } from './records';

export const PHONE_MESSAGE = 'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.';
export const reminderDateMessage = 'اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة.';
export const PIN_LENGTH_MESSAGE = 'الرمز السريع من 4 إلى 6 أرقام.';
export const PIN_PATTERN_MESSAGE = 'اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).';
export const YEAR_MESSAGE = 'السنة غير صحيحة. اكتب سنة بين 1900 و2100.';

// Reads an amount or throws the reader's message.
function amount(text: string, decimals = 3): bigint {
  const read = parseAmount(text, decimals);
  if (!read.ok) throw new Error(read.message);
  return read.value;
}

function blank(value: unknown): boolean {
  return value === null || value === undefined || String(value).trim() === '';
}

function charCount(text: string): number {
  return [...text].length;
}

/** The quick PIN in ASCII digits, or the reason it is refused: not 4 to 6 digits, or
 * digits all equal, ascending or descending one by one. */
export function checkQuickPin(text: string): { pin: string } | { error: string } {
  const pin = toLatinDigits(text.trim());
  if (!/^\d{4,6}$/.test(pin)) return { error: PIN_LENGTH_MESSAGE };
  const steps = new Set<number>();
  for (let i = 1; i < pin.length; i++) steps.add(pin.charCodeAt(i) - pin.charCodeAt(i - 1));
  if (steps.size === 1 && [0, 1, -1].includes([...steps][0])) return { error: PIN_PATTERN_MESSAGE };
  return { pin };
}

const MEASURE = /^\d+(?:\.\d{1,3})?$/;

// Digits with an optional point and 1 to 3 decimals, above zero.
function positiveMeasure(value: unknown): boolean {
  const text = toLatinDigits(String(value ?? '').trim());
  const read = parseAmount(text);
  return MEASURE.test(text) && read.ok && read.value > 0n;
}

const fields = specificationSections.flatMap((section) => section.fields);

/** The message of every invalid specification by key; empty when all are valid. */
export function validateSpecifications(specs: Record<string, unknown>): Record<string, string> {
  const errors: Record<string, string> = {};
  if (blank(specs.district)) errors.district = 'اكتب اسم الحي أو المنطقة.';
  if (!positiveMeasure(specs.areaSqm)) errors.areaSqm = 'اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.';
  for (const field of fields) {
    const value = specs[field.key];
    if (field.key === 'areaSqm' || blank(value)) continue;
    if (field.type === 'number') {
      const n = Number(toLatinDigits(String(value).trim()));
      if (!Number.isSafeInteger(n) || n < 0) errors[field.key] = 'أدخل عدداً صحيحاً غير سالب.';
    } else if (field.type === 'decimal' && !positiveMeasure(value)) {
      errors[field.key] = 'اكتب القياس بالأمتار، مثل 10 أو 12.5.';
    }
  }
  return errors;
}

function rangeCheck(criteria: Record<string, string | null | undefined>, stripUnits: boolean): void {
  for (const field of fields) {
    if (field.type !== 'decimal' && field.type !== 'number') continue;
    const bounds: (bigint | null)[] = ['Min', 'Max'].map((end) => {
      const raw = criteria[field.key + end];
      if (blank(raw)) return null;
      const text = stripUnits && field.type === 'decimal' ? parseAreaText(raw!) : raw!;
      const value = amount(text);
      if (field.type === 'number' && !/^\d+$/.test(normalizeAmountText(text).trim())) {
        throw new Error(`${field.label}: اكتب عدداً صحيحاً غير سالب.`);
      }
      return value;
    });
    const [min, max] = bounds;
    if (min !== null && max !== null && min > max) throw new Error(`${field.label}: الحد الأدنى لا يتجاوز الأعلى.`);
  }
}

/** Checks the Min and Max bounds of the measure and count criteria, in the order of
 * the property details' sections; throws the first failure. */
export function checkCriteriaRanges(criteria: Record<string, string | null | undefined>): void {
  rangeCheck(criteria, false);
}

export interface ClientRequestInput {
  name: string;
  phone: string;
  type: string;
  min?: string | null;
  max: string;
  maxArea?: string | null;
  priceAllowance?: string | null;
  areaAllowance?: string | null;
  criteria?: Record<string, string | null | undefined> | null;
}

const BUDGET_MESSAGE = 'أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.';

/** Checks a client request before client_save, in order; throws the first failure. */
export function validateClientRequest(request: ClientRequestInput): void {
  if (blank(request.name) || blank(request.phone)) throw new Error('اكتب اسم الزبون ورقم هاتفه.');
  if (phoneKey(request.phone) === null) throw new Error(PHONE_MESSAGE);

  const max = amount(request.max);
  if (max <= 0n) throw new Error(BUDGET_MESSAGE);
  const min = blank(request.min) ? 0n : amount(request.min!);
  if (min > max) throw new Error(BUDGET_MESSAGE);

  const area = blank(request.maxArea) ? null : amount(parseAreaText(request.maxArea!));
  if (area !== null && area <= 0n) throw new Error('المساحة المطلوبة يجب أن تكون أكبر من صفر.');

  const priceAllowance = blank(request.priceAllowance) ? 0n : amount(request.priceAllowance!);
  const areaAllowance = blank(request.areaAllowance) ? 0n : amount(parseAreaText(request.areaAllowance!));
  if (max + priceAllowance > MAX_SCALED) throw new Error(TOO_LARGE_MESSAGE);
  if (areaAllowance > 0n && area === null) throw new Error('حدد المساحة المطلوبة قبل إضافة هامش فوقها.');
  if (area !== null && area + areaAllowance > MAX_SCALED) throw new Error(TOO_LARGE_MESSAGE);

  const criteria = request.criteria ?? {};
  if (request.type === 'mortgage') parseMortgageYears(criteria.mortgageYears ?? '');
  rangeCheck(criteria, true);
}

/** The clean swap terms: {mode: "direct"}, or the difference written with three
 * decimals and its payer. Throws when the mode, the payer or the difference is wrong. */
export function checkSwapTerms(terms: { mode?: string; difference?: string; payer?: string | null }): SwapTerms {
  if (terms.mode === 'direct') return { mode: 'direct' };
  if (terms.mode !== 'difference') throw new Error('حدد نوع البدل: مباشر أو مع فارق سعري.');
  if (terms.payer !== 'owner' && terms.payer !== 'counterparty') throw new Error('حدد من يدفع الفارق السعري.');
  const difference = amount(terms.difference ?? '');
  if (difference <= 0n) throw new Error('الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق.');
  return { mode: 'difference', difference: formatThousandths(difference), payer: terms.payer };
}

function limited(text: string, limit: number, label: string): string | undefined {
  const trimmed = text.trim();
  if (charCount(trimmed) > limit) throw new Error(`«${label}» حتى ${countPhrase(limit, characterForms)}.`);
  return trimmed === '' ? undefined : trimmed;
}

/** The trimmed text of what the owner wants in exchange, or undefined when empty;
 * throws above 300 characters. */
export function checkSwapWanted(text: string): string | undefined {
  return limited(text, 300, 'المطلوب بالمقابل');
}

/** The trimmed internal notes, or undefined when empty; throws above 1000 characters. */
export function checkNotes(text: string): string | undefined {
  return limited(text, 1000, 'ملاحظات داخلية');
}

/** The note with its white space collapsed to single blanks; throws above 200 characters. */
export function normalizeReminderNote(note: string): string {
  const collapsed = note.split(/\s+/).filter(Boolean).join(' ');
  if (charCount(collapsed) > 200) throw new Error(`«ملاحظة التذكير» حتى ${countPhrase(200, characterForms)}.`);
  return collapsed;
}

/** null for an empty text, else the whole number of mortgage years above zero;
 * throws for anything else. */
export function parseMortgageYears(text: string): number | null {
  if (text.trim() === '') return null;
  const digits = normalizeAmountText(text).trim();
  const years = Number(digits);
  if (!/^\d+$/.test(digits) || !Number.isSafeInteger(years) || years <= 0) {
    throw new Error('مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.');
  }
  return years;
}

function isoOf(day: Date): string {
  return `${String(day.getUTCFullYear()).padStart(4, '0')}-${String(day.getUTCMonth() + 1).padStart(2, '0')}-${String(day.getUTCDate()).padStart(2, '0')}`;
}

function utcDay(date: string): Date {
  const [y, m, d] = date.split('-').map(Number);
  const day = new Date(0);
  day.setUTCFullYear(y, m - 1, d);
  return day;
}

/** The calendar date `days` days after `date`; throws unless days is 1 to 365. */
export function reminderDateAfter(date: string, days: number): string {
  if (!Number.isInteger(days) || days < 1 || days > 365) throw new Error('اختر مدة التذكير من يوم واحد إلى 365 يوماً.');
  const day = utcDay(date);
  day.setUTCDate(day.getUTCDate() + days);
  return isoOf(day);
}

/** Throws for a year-first date text whose year is outside 1900..2100; any other text passes. */
export function checkYear(text: string): void {
  const m = /^(\d{4})-\d{1,2}-\d{1,2}$/.exec(text);
  if (m && (Number(m[1]) < 1900 || Number(m[1]) > 2100)) throw new Error(YEAR_MESSAGE);
}

// The same day one year before `date`; 29 February gives 28 February.
function yearBefore(date: string): string {
  const [y, m, d] = date.split('-').map(Number);
  const candidate = `${String(y - 1).padStart(4, '0')}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
  return isIsoDate(candidate) ? candidate : `${String(y - 1).padStart(4, '0')}-${String(m).padStart(2, '0')}-28`;
}

/** The receipt's calendar date: today for an empty text, else the typed date, which
 * must be real, not in the future and not more than a year old. */
export function parseReceiptDate(text: string, todayDate: string = today()): string {
  if (text.trim() === '') return todayDate;
  const date = normalizeDateText(text);
  checkYear(date);
  if (!isIsoDate(date)) throw new Error('اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.');
  if (date > todayDate) throw new Error('تاريخ القبض لا يكون في المستقبل.');
  const earliest = yearBefore(todayDate);
  if (date < earliest) throw new Error(`تاريخ القبض أقدم من سنة (قبل ${earliest}). راجع التاريخ.`);
  return date;
}

export interface RelistedDeal {
  type?: string | null;
  date: string;
  start?: string | null;
  commissionPending?: boolean | null;
}

/** Checks the return date of a relisted deal: a real date, not in the future, and not
 * before the deal's date (or a rent's start when it ends early with its commission
 * set); throws otherwise. */
export function checkReturnDate(deal: RelistedDeal, date: string, kind: string, todayDate: string = today()): void {
  checkYear(date);
  if (!isIsoDate(date) || date > todayDate) throw new Error('اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.');
  const earliest = kind === 'available' && deal.type === 'rent' && deal.commissionPending !== true && deal.start ? deal.start : deal.date;
  if (date < earliest) throw new Error(`تاريخ الإعادة لا يسبق ${earliest}. راجع تاريخ الصفقة أو بداية الإيجار.`);
}

/** The message of an optional phone field: `emptyMessage` when empty (none when not
 * given), none for a usable number, else the phone message. */
export function phoneFieldError(text: string, emptyMessage?: string): string | undefined {
  if (text.trim() === '') return emptyMessage;
  return phoneKey(text) === null ? PHONE_MESSAGE : undefined;
}

/** True for an absolute https link with a host and without a user name or password. */
export function isSafeHttpsUrl(link: string): boolean {
  try {
    const url = new URL(link);
    return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '';
  } catch {
    return false;
  }
}

/** The recommended details a listing lacks, in order: a photo, the landmark, the
 * frontage, the depth and the deed type. */
export function missingDetails(specs: Record<string, unknown>, hasPhoto: boolean): string[] {
  const missing: string[] = [];
  if (!hasPhoto) missing.push('صورة للعقار');
  if (blank(specs.landmark)) missing.push('النقطة الدالة');
  if (specs.frontageM === null || specs.frontageM === undefined || specs.frontageM === '') missing.push('الواجهة');
  if (specs.depthM === null || specs.depthM === undefined || specs.depthM === '') missing.push('النزال');
  if (blank(specs.deedType)) missing.push('نوع السند');
  return missing;
}
