// The office's vocabulary: the Arabic label of every stored enumeration value, the
// sections and fields of a property's specifications, status texts, the automatic-lock
// choices and the rules for writing Arabic counts. Every page takes its labels here so
// that one value always reads the same way.

import { formatAmount } from './money';
import type {
  MarketStatus,
  PaymentPeriod,
  PropertyLike,
  PropertyType,
  Specifications,
  SwapPayer,
  SwapTerms,
  TransactionType,
} from './records';

export const propertyTypeLabels: Record<PropertyType, string> = {
  house: 'دار سكنية',
  apartment: 'شقة',
  land: 'قطعة أرض',
  shop: 'محل تجاري',
  building: 'عمارة',
};

export const transactionTypeLabels: Record<TransactionType, string> = {
  sale: 'بيع',
  rent: 'إيجار',
  swap: 'بدل / مقايضة',
  mortgage: 'رهن',
};

export const transactionOfferLabels: Record<TransactionType, string> = {
  sale: 'للبيع',
  rent: 'للإيجار',
  swap: 'للبدل',
  mortgage: 'للرهن',
};

export const rentPeriodLabels: Record<PaymentPeriod, string> = {
  monthly: 'شهري',
  quarterly: 'كل 3 أشهر',
  half_yearly: 'كل 6 أشهر',
  yearly: 'سنوي',
};

export const rentPeriodAdverbs: Record<PaymentPeriod, string> = {
  monthly: 'شهرياً',
  quarterly: 'كل 3 أشهر',
  half_yearly: 'كل 6 أشهر',
  yearly: 'سنوياً',
};

export const periodMonths: Record<PaymentPeriod, number> = {
  monthly: 1,
  quarterly: 3,
  half_yearly: 6,
  yearly: 12,
};

export const amenityLabels: Record<string, string> = {
  garage: 'كراج',
  living: 'صالة',
  hall: 'هول',
  hot_kitchen: 'مطبخ حار',
  cold_kitchen: 'مطبخ بارد',
  lightwell: 'منور',
  roof: 'سطح',
};

export const serviceLabels: Record<string, string> = {
  water: 'ماء',
  electricity: 'كهرباء',
  sewer: 'مجاري',
  paving: 'تبليط',
  internet: 'إنترنت',
};

export type SpecificationKey = Exclude<keyof Specifications, 'propertyType' | 'amenities' | 'services'>;

export interface SpecificationField {
  key: SpecificationKey;
  label: string;
  type?: 'decimal' | 'number';
  required?: boolean;
  hint?: string;
  options?: Record<string, string>;
}

export interface SpecificationSection {
  title: string;
  fields: SpecificationField[];
}

export const specificationSections: SpecificationSection[] = [
  {
    title: 'الموقع والمواصفات الهندسية',
    fields: [
      { key: 'district', label: 'الحي / المنطقة', required: true },
      { key: 'landmark', label: 'الوصف الدقيق وأقرب نقطة دالة', hint: 'مثال: خلف المستشفى، قرب الجامع' },
      { key: 'strategicPosition', label: 'الموقع الاستراتيجي', hint: 'ركن أو شارع تجاري' },
      { key: 'areaSqm', label: 'المساحة (م²)', type: 'decimal', required: true },
      { key: 'frontageM', label: 'الواجهة (م)', type: 'decimal' },
      { key: 'depthM', label: 'النزال (م)', type: 'decimal' },
      { key: 'streetWidthM', label: 'عرض الشارع (م)', type: 'decimal' },
      {
        key: 'constructionCondition',
        label: 'حالة البناء',
        options: { new: 'جديد', good: 'جيد', renovation: 'يحتاج ترميم', unfinished: 'غير مكتمل' },
      },
    ],
  },
  {
    title: 'التفاصيل القانونية والإشغال',
    fields: [
      { key: 'deedType', label: 'نوع السند القانوني', hint: 'اكتب نوع السند' },
      { key: 'ownershipType', label: 'نوع الملكية', options: { direct: 'مباشر', shared: 'مشترك', inherited: 'ورثة' } },
      { key: 'sectionNumber', label: 'رقم المقاطعة' },
      {
        key: 'plotNumber',
        label: 'رقم القطعة',
        hint: 'فريد داخل المقاطعة. أكمل رقم المقاطعة ليمكن التحقق من التكرار.',
      },
      {
        key: 'occupancyStatus',
        label: 'حالة الإشغال',
        options: { vacant: 'شاغر', owner: 'مشغول من المالك', tenant: 'مؤجر' },
      },
      {
        key: 'furnitureStatus',
        label: 'حالة التأثيث',
        options: { none: 'غير مؤثث', partial: 'نصف مؤثث', full: 'مؤثث بالكامل' },
      },
      { key: 'paymentMethod', label: 'طريقة الدفع', options: { cash: 'نقد', installments: 'دفعات', both: 'كلاهما' } },
      { key: 'negotiability', label: 'قابلية التفاوض', options: { yes: 'قابل للتفاوض', no: 'غير قابل للتفاوض' } },
    ],
  },
  {
    title: 'التقسيمات الداخلية',
    fields: [
      { key: 'bedrooms', label: 'غرف النوم', type: 'number' },
      { key: 'bathrooms', label: 'الحمامات', type: 'number' },
      { key: 'floors', label: 'الطوابق', type: 'number' },
    ],
  },
];

/** The specifications of a new property: a house, nothing else filled in. A fresh
 * object (with fresh lists) on every call, so that a form may change it. */
export function emptySpecifications(): Specifications {
  return {
    propertyType: 'house',
    district: '',
    areaSqm: '',
    amenities: [],
    services: [],
    sectionNumber: null,
    plotNumber: null,
    landmark: null,
    frontageM: null,
    depthM: null,
    streetWidthM: null,
    strategicPosition: null,
    constructionCondition: null,
    deedType: null,
    occupancyStatus: null,
    ownershipType: null,
    furnitureStatus: null,
    bedrooms: null,
    bathrooms: null,
    floors: null,
    paymentMethod: null,
    negotiability: null,
  };
}

const UNSET_LABEL = 'غير محدد';

/** The label of a specification value: "غير محدد" for null or "", the option label of
 * the field with that key, else the value itself as text (free-text fields, numbers,
 * values the catalog does not know). */
export function optionLabel(key: string, value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === '') return UNSET_LABEL;
  for (const section of specificationSections) {
    const field = section.fields.find((f) => f.key === key);
    if (field) return field.options?.[String(value)] ?? String(value);
  }
  return String(value);
}

/** "دار سكنية في الكرادة": the type label, " في " and the district. */
export function propertyTitle(property: Pick<PropertyLike, 'specifications'>): string {
  const { propertyType, district } = property.specifications;
  return `${propertyTypeLabels[propertyType] ?? propertyType} في ${district}`;
}

const closedLabels: Record<TransactionType, string> = {
  sale: 'مباع',
  rent: 'مؤجر',
  swap: 'تم البدل',
  mortgage: 'مرهون',
};

export const marketStatusLabels: Record<MarketStatus, string> = {
  available: 'متاح',
  reserved: 'محجوز',
  negotiating: 'مفاوضات',
};

/** The status of a property from its listing state: archived, closed by the kind of
 * its deal, or listed by its market status. */
export function propertyStatusLabel(property: Pick<PropertyLike, 'state'>): string {
  const { state } = property;
  switch (state.kind) {
    case 'archived':
      return 'مؤرشف';
    case 'closed':
      return closedLabels[state.transactionType];
    case 'listed':
      return marketStatusLabels[state.marketStatus];
  }
}

export const dueStateLabels = {
  pending: 'بانتظار ضبط السعي',
  outstanding: 'مستحق جزئياً',
  complete: 'مكتمل',
  settlement: 'يحتاج تسوية',
  settled: 'مسوّاة',
} as const;

export const currencyLabels = { IQD: 'دينار عراقي (د.ع)', USD: 'دولار أمريكي ($)' } as const;

/** "$" for USD; "د.ع" for anything else, an absent currency included. */
export function currencySymbol(currency?: string | null): string {
  return currency === 'USD' ? '$' : 'د.ع';
}

/** The currency of a deal: "USD" when it says so, else "IQD" (a dinar deal stores none). */
export function dealCurrency(deal: { currency?: string | null }): 'USD' | 'IQD' {
  return deal.currency === 'USD' ? 'USD' : 'IQD';
}

export const swapModeLabels = { direct: 'بدل مباشر', difference: 'بدل مع فارق سعري' } as const;

export const swapPayerLabels: Record<SwapPayer, string> = {
  owner: 'مالك العقار يدفع للطرف المقابل',
  counterparty: 'الطرف المقابل يدفع لمالك العقار',
};

/** One line for swap terms: the mode, and for a price difference its amount, the unit
 * and who pays. No terms (or terms of an unknown mode) read "نوع البدل غير محدد". */
export function swapTermsText(terms: SwapTerms | null | undefined, unit = 'د.ع'): string {
  if (terms?.mode === 'direct') return 'بدل مباشر — دون فارق سعري';
  if (terms?.mode === 'difference') {
    const payer = terms.payer ? ` · ${swapPayerLabels[terms.payer]}` : '';
    return `بدل مع فارق سعري: ${formatAmount(terms.difference)} ${unit}${payer}`;
  }
  return 'نوع البدل غير محدد';
}

/** The label of the asking price for a transaction type. */
export function priceLabel(transactionType: string): string {
  switch (transactionType) {
    case 'rent':
      return 'الإيجار';
    case 'mortgage':
      return 'مبلغ الرهن';
    case 'swap':
      return 'القيمة التقديرية للعقار';
    default:
      return 'السعر';
  }
}

export const monthNames = [
  'كانون الثاني',
  'شباط',
  'آذار',
  'نيسان',
  'أيار',
  'حزيران',
  'تموز',
  'آب',
  'أيلول',
  'تشرين الأول',
  'تشرين الثاني',
  'كانون الأول',
] as const;

/** The automatic-lock settings in minutes; 0 is no automatic lock. */
export const autoLockChoices = [0, 5, 10, 15, 30] as const;

/** The quick reminder choices, in days. */
export const reminderQuickDays = [1, 3, 7] as const;

/** Character limits of the free-text fields. */
export const textLimits = {
  district: 120,
  landmark: 300,
  strategicPosition: 300,
  deedType: 120,
  sectionNumber: 40,
  plotNumber: 40,
  name: 80,
  swapWanted: 300,
  notes: 1000,
  text: 200,
} as const;

export const datePlaceholder = 'يوم/شهر/سنة';

/** The forms of a counted noun: after 1, 2, 3 to 10 and 11 to 99; optionally the
 * oblique two (after a preposition), a form for exactly one, and a feminine mark
 * (which makes "one" read "واحدة"). */
export interface NounForms {
  one: string;
  two: string;
  few: string;
  many: string;
  obliqueTwo?: string;
  exactlyOne?: string;
  feminine?: boolean;
}

export const dayForms: NounForms = { one: 'يوم', two: 'يومان', few: 'أيام', many: 'يوماً', obliqueTwo: 'يومين' };
export const monthForms: NounForms = { one: 'شهر', two: 'شهران', few: 'أشهر', many: 'شهراً' };
export const yearForms: NounForms = { one: 'سنة', two: 'سنتان', few: 'سنوات', many: 'سنة', feminine: true };
export const minuteForms: NounForms = { one: 'دقيقة', two: 'دقيقتان', few: 'دقائق', many: 'دقيقة', feminine: true };
export const secondForms: NounForms = { one: 'ثانية', two: 'ثانيتين', few: 'ثوانٍ', many: 'ثانية', feminine: true };
export const propertyForms: NounForms = { one: 'عقار', two: 'عقاران', few: 'عقارات', many: 'عقاراً' };
export const fileForms: NounForms = { one: 'ملف', two: 'ملفان', few: 'ملفات', many: 'ملفاً' };
export const requestForms: NounForms = { one: 'طلب', two: 'طلبان', few: 'طلبات', many: 'طلباً' };
export const criterionForms: NounForms = { one: 'معيار', two: 'معياران', few: 'معايير', many: 'معياراً' };
export const fieldForms: NounForms = { one: 'حقل', two: 'حقلان', few: 'حقول', many: 'حقلاً' };
export const matchingPropertyForms: NounForms = {
  one: 'عقار مطابق',
  two: 'عقاران مطابقان',
  few: 'عقارات مطابقة',
  many: 'عقاراً مطابقاً',
  exactlyOne: 'عقار واحد مطابق',
};
export const transactionForms: NounForms = {
  one: 'معاملة',
  two: 'معاملتان',
  few: 'معاملات',
  many: 'معاملة',
  feminine: true,
};
/** The requests of the match banner, after the preposition "ل". */
export const registeredRequestForms: NounForms = {
  one: 'طلب مسجّل',
  two: 'طلبين مسجّلين',
  few: 'طلبات مسجّلة',
  many: 'طلباً مسجّلاً',
  exactlyOne: 'طلب واحد مسجّل',
};
export const alternativeForms: NounForms = { one: 'بديل', two: 'بديلان', few: 'بدائل', many: 'بديلاً' };
export const characterForms: NounForms = { one: 'حرف', two: 'حرفان', few: 'أحرف', many: 'حرفاً' };

export type PluralCategory = 'zero' | 'one' | 'two' | 'few' | 'many' | 'hundred';

/** The Arabic plural category of a count, from the whole part of its absolute value;
 * from 100 on the last two digits decide (0 to 2 "hundred", 3 to 10 "few", else "many"). */
export function pluralCategory(n: number): PluralCategory {
  const whole = Math.trunc(Math.abs(n));
  if (whole === 0) return 'zero';
  if (whole === 1) return 'one';
  if (whole === 2) return 'two';
  const small = whole < 100 ? whole : whole % 100;
  if (whole >= 100 && small <= 2) return 'hundred';
  if (small >= 3 && small <= 10) return 'few';
  return 'many';
}

export interface CountOptions {
  /** The whole phrase for a count of zero, in place of "0" and the noun. */
  zero?: string;
  /** Use the oblique two form, as after a preposition. */
  oblique?: boolean;
}

/** A count with its noun in the right form: "يوم واحد", "يومان" (or "يومين" when
 * oblique), "5 أيام", "11 يوماً", "100 يوم", "103 أيام". A count that is not a finite
 * number is written as it is with the one form. */
export function countPhrase(n: number, forms: NounForms, options: CountOptions = {}): string {
  if (!Number.isFinite(n)) return `${n} ${forms.one}`;
  const whole = Math.trunc(n);
  switch (pluralCategory(n)) {
    case 'zero':
      return options.zero ?? `0 ${forms.one}`;
    case 'one':
      return forms.exactlyOne ?? `${forms.one} ${forms.feminine ? 'واحدة' : 'واحد'}`;
    case 'two':
      return options.oblique && forms.obliqueTwo ? forms.obliqueTwo : forms.two;
    case 'few':
      return `${whole} ${forms.few}`;
    case 'many':
      return `${whole} ${forms.many}`;
    case 'hundred':
      return `${whole} ${forms.one}`;
  }
}

export type AutoLockState = { kind: 'off' } | { kind: 'active' } | { kind: 'warning'; secondsLeft: number } | { kind: 'lock' };

const WARNING_MS = 30_000;

/** Where the automatic lock stands after `idleMs` without activity under a setting of
 * `minutes`: off (0 or not one of the choices), active, a warning with the seconds left
 * (rounded up) in the last 30 seconds, or lock. A negative idle time counts as zero. */
export function autoLockState(minutes: number, idleMs: number): AutoLockState {
  if (minutes === 0 || !(autoLockChoices as readonly number[]).includes(minutes)) return { kind: 'off' };
  const remaining = minutes * 60_000 - Math.max(0, idleMs);
  if (remaining <= 0) return { kind: 'lock' };
  if (remaining <= WARNING_MS) return { kind: 'warning', secondsLeft: Math.ceil(remaining / 1000) };
  return { kind: 'active' };
}

/** The label of an automatic-lock choice: "دون قفل تلقائي" or "بعد 5 دقائق". */
export function autoLockChoiceLabel(minutes: number): string {
  return minutes === 0 ? 'دون قفل تلقائي' : `بعد ${countPhrase(minutes, minuteForms)}`;
}

/** The warning shown in the last seconds before the automatic lock. */
export function autoLockWarningText(secondsLeft: number): string {
  return `سيُقفل البرنامج بعد ${countPhrase(secondsLeft, secondForms)}`;
}

/** The notice on the lock screen after an automatic lock. */
export function autoLockedNotice(minutes: number): string {
  return `أُقفل البرنامج تلقائياً بعد ${countPhrase(minutes, minuteForms)} دون استخدام.`;
}
