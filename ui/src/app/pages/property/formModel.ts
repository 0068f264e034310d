// What the property form holds and every rule it applies without rendering: the value
// forms of its fields, the amount reset, the checks in their order, the plot clash and
// similarity search, the `property_save` input and the draft made from the form.

import {
  countPhrase,
  displayNumber,
  duplicateReason,
  emptySpecifications,
  fieldForms,
  formatThousandths,
  normalizeAmountText,
  parseAmount,
  parseAreaText,
  parseMortgageYears,
  phoneFieldError,
  priceLabel,
  propertyStatusLabel,
  propertyTitle,
  rentPeriodLabels,
  samePlot,
  specificationSections,
  validateSpecifications,
  checkNotes,
  checkSwapTerms,
  checkSwapWanted,
  amountNoteText,
  isAmountNote,
} from '../../../lib';
import type { MarketStatus, PaymentPeriod, Specifications, TransactionType } from '../../../lib';
import type { SwapDraft } from '../../../controls/SwapFields';
import type { DirectoryProperty } from '../../directory/directoryView';

/** One entry of a media list: stored (with an id) or picked in this page (a blob URL). */
export interface MediaLink {
  id?: string;
  name: string;
  url: string;
  /** Absent on picked documents, which count as images. */
  kind?: 'image' | 'video';
}

/** A file kept inside a draft. */
export interface DraftFile {
  name: string;
  kind: 'image' | 'video';
  blob: Blob;
}

/** The add form as it is kept between openings of the add page. */
export interface PropertyDraft {
  version: 1;
  spec: Specifications;
  type: TransactionType;
  period: PaymentPeriod;
  marketStatus: MarketStatus;
  years: string;
  rawCounts?: Record<string, string>;
  swap?: SwapDraft;
  swapWanted?: string;
  notes?: string;
  price: string;
  floor: string;
  rate: string;
  name: string;
  phone: string;
  pictures: DraftFile[];
  documents: DraftFile[];
  updatedAt: string;
}

/** A property of the last list. */
export type ListProperty = DirectoryProperty;

/** The values of the form. */
export interface FormValues {
  spec: Specifications;
  raw: Record<string, string>;
  type: TransactionType;
  period: PaymentPeriod;
  marketStatus: MarketStatus;
  swap: SwapDraft;
  swapWanted: string;
  notes: string;
  years: string;
  price: string;
  floor: string;
  rate: string;
  name: string;
  phone: string;
  pictures: MediaLink[];
  documents: MediaLink[];
}

/** The values of a new form, or of a restored draft whose files already have URLs. */
export function initialValues(draft: PropertyDraft | null, pictures: MediaLink[] = [], documents: MediaLink[] = []): FormValues {
  return {
    spec: draft ? { ...draft.spec } : emptySpecifications(),
    raw: { ...(draft?.rawCounts ?? {}) },
    type: draft?.type ?? 'sale',
    period: draft?.period ?? 'monthly',
    marketStatus: draft?.marketStatus ?? 'available',
    swap: draft?.swap ?? { mode: 'direct' },
    swapWanted: draft?.swapWanted ?? '',
    notes: draft?.notes ?? '',
    years: draft?.years ?? '',
    price: draft?.price ?? '',
    floor: draft?.floor ?? '',
    rate: draft?.rate ?? '',
    name: draft?.name ?? '',
    phone: draft?.phone ?? '',
    pictures,
    documents,
  };
}

/** The values of the edit form for a stored property: its details and offer; the
 * floor price, rate, owner data and files stay empty until their sections load. */
export function editValues(property: ListProperty): FormValues {
  const offer = property.offer;
  const state = property.state;
  return {
    ...initialValues(null),
    spec: { ...property.specifications, amenities: [...property.specifications.amenities], services: [...property.specifications.services] },
    type: offer.transactionType,
    period: offer.rentPaymentPeriod ?? 'monthly',
    marketStatus: state.kind === 'listed' ? state.marketStatus : 'available',
    swap: offer.transactionType === 'swap' && offer.swap ? { ...offer.swap } : { mode: 'direct' },
    swapWanted: offer.transactionType === 'swap' ? (offer.swapWanted ?? '') : '',
    notes: offer.notes ?? '',
    years: offer.transactionType === 'mortgage' && typeof offer.mortgageYears === 'number' ? String(offer.mortgageYears) : '',
    price: offer.askingPrice,
  };
}

// ---- field value forms ----------------------------------------------------------------

/** What a number field (bedrooms, bathrooms, floors) stores for a typed text: null when
 * empty, the whole number, or NaN (the invalid-number marker) for anything else. */
export function numberValue(text: string): number | null {
  const plain = normalizeAmountText(text).trim();
  if (plain === '') return null;
  const n = Number(plain);
  return /^\d+$/.test(plain) && Number.isSafeInteger(n) ? n : Number.NaN;
}

/** The fields kept as typed text besides their stored value. */
export function isTypedField(key: string): boolean {
  return fieldOf(key)?.type === 'decimal' || fieldOf(key)?.type === 'number';
}

function fieldOf(key: string) {
  for (const section of specificationSections) {
    const found = section.fields.find((f) => f.key === key);
    if (found) return found;
  }
  return undefined;
}

/** The values after the user typed `text` into the property detail field `key` (area, rooms, plot…). */
export function withSpecText(values: FormValues, key: string, text: string): FormValues {
  const field = fieldOf(key);
  const spec = { ...values.spec } as Record<string, unknown>;
  const raw = { ...values.raw };
  if (field?.type === 'number') {
    raw[key] = text;
    spec[key] = numberValue(text);
  } else if (field?.type === 'decimal') {
    raw[key] = text;
    spec[key] = parseAreaText(text);
  } else if (key === 'district') {
    spec[key] = text;
  } else {
    spec[key] = text === '' ? null : text;
  }
  return { ...values, spec: spec as unknown as Specifications, raw };
}

/** What a typed field shows: its raw typed text when there is one, else its value. */
export function shownSpecText(values: FormValues, key: string): string {
  if (values.raw[key] !== undefined) return values.raw[key];
  const value = (values.spec as unknown as Record<string, unknown>)[key];
  return value === null || value === undefined || Number.isNaN(value) ? '' : String(value);
}

/** The state of the amount reset's two notes. */
export interface ResetNotes {
  amountsReset: boolean;
  periodChanged: boolean;
}

/** A change of the transaction type or the rent period: the swap terms back to direct,
 * both prices emptied, the notes told whether amounts were thrown away, and the
 * mortgage years kept only for a mortgage. */
export function resetAmounts(
  values: FormValues,
  notes: ResetNotes,
  type: TransactionType,
  period: PaymentPeriod,
): { values: FormValues; notes: ResetNotes } {
  const typed = values.price.trim() !== '' || values.floor.trim() !== '';
  return {
    values: {
      ...values,
      swap: { mode: 'direct' },
      type,
      period,
      price: '',
      floor: '',
      years: type === 'mortgage' ? values.years : '',
    },
    notes: { amountsReset: notes.amountsReset || typed, periodChanged: type === 'rent' && typed },
  };
}

// ---- labels -------------------------------------------------------------------------

/** "السعر المعلن (د.ع)", "الإيجار (د.ع) / شهري" and the like. */
export function askingPriceLabel(type: TransactionType, period: PaymentPeriod): string {
  const label = `${type === 'sale' ? 'السعر المعلن' : priceLabel(type)} (د.ع)`;
  return type === 'rent' ? `${label} / ${rentPeriodLabels[period]}` : label;
}

/** The hint under a rent's price; "" for other transactions. */
export function askingPriceHint(type: TransactionType, period: PaymentPeriod, periodChanged: boolean): string {
  if (type !== 'rent') return '';
  const changed = periodChanged ? 'تغيّرت فترة التسديد؛ أدخل المبلغ المتفق عليه من جديد. ' : '';
  return `${changed}المبلغ عن فترة: ${rentPeriodLabels[period]}.`;
}

/** The footer's count of fields to correct. */
export function errorCountText(n: number): string {
  if (n === 1) return 'حقل واحد يحتاج تصحيحاً';
  if (n === 2) return 'حقلان يحتاجان تصحيحاً';
  return `${countPhrase(n, fieldForms)} تحتاج تصحيحاً`;
}

/** The lead line of the similarity dialog. */
export function similarCountText(n: number): string {
  const forms = { one: 'سجل مشابه', exactlyOne: 'سجل واحد مشابه', two: 'سجلان مشابهان', few: 'سجلات مشابهة', many: 'سجلاً مشابهاً' };
  return `في الدليل ${countPhrase(n, forms)}. قد يكون عقاراً مختلفاً في الموقع نفسه؛ راجعه ثم احفظ إذا تأكدت.`;
}

// ---- the disclosure of the add form ---------------------------------------------------

const [, legalSection, roomsSection] = specificationSections;
const DISCLOSED = new Set<string>([
  ...legalSection.fields.map((f) => f.key),
  ...roomsSection.fields.map((f) => f.key),
  'amenities',
  'services',
  'notes',
]);

/** True for the error keys of fields inside the add form's "more details" disclosure. */
export function isDisclosedKey(key: string): boolean {
  return DISCLOSED.has(key);
}

/** True when the values already fill something inside the disclosure. */
export function disclosureFilled(values: FormValues): boolean {
  if (values.notes.trim() !== '' || values.spec.amenities.length > 0 || values.spec.services.length > 0) return true;
  const spec = values.spec as unknown as Record<string, unknown>;
  return [...legalSection.fields, ...roomsSection.fields].some(
    (f) => values.raw[f.key]?.trim() || (spec[f.key] !== null && spec[f.key] !== undefined && String(spec[f.key]).trim() !== ''),
  );
}

// ---- checks ---------------------------------------------------------------------------

export interface CheckOptions {
  properties: readonly ListProperty[];
  /** The id of the property being edited; null when adding. */
  editedId: string | null;
  ownerOpen: boolean;
}

/** The plot message naming the property that holds the same plot. */
export function clashMessage(holder: ListProperty): string {
  const s = holder.specifications;
  const state = holder.state.kind === 'listed' ? '' : ` · ${propertyStatusLabel(holder)}`;
  return `القطعة ${s.plotNumber} في المقاطعة ${s.sectionNumber} مسجّلة للعقار ${displayNumber(holder.id)} (${propertyTitle(holder)}${state}).`;
}

function failure(check: () => unknown): string | undefined {
  try {
    check();
    return undefined;
  } catch (error) {
    return (error as Error).message;
  }
}

const PRICE_MESSAGE = 'أدخل سعراً أكبر من صفر.';

/** The field errors of the values in the form's order, and the property whose plot
 * they clash with (null when none). */
export function checkValues(values: FormValues, options: CheckOptions): { errors: Record<string, string>; clash: ListProperty | null } {
  const errors: Record<string, string> = validateSpecifications(values.spec as unknown as Record<string, unknown>);
  const others = options.properties.filter((p) => p.id !== options.editedId);
  const clash = others.find((p) => samePlot(values.spec as never, p.specifications as never)) ?? null;
  if (clash) errors.plotNumber = clashMessage(clash);
  const set = (key: string, message: string | undefined) => {
    if (message !== undefined) errors[key] = message;
  };
  if (values.type === 'swap') {
    set('swap', failure(() => checkSwapTerms(values.swap)));
    set('swapWanted', failure(() => checkSwapWanted(values.swapWanted)) && '«المطلوب بالمقابل» حتى 300 حرف.');
  }
  set('notes', failure(() => checkNotes(values.notes)) && '«ملاحظات داخلية» حتى 1000 حرف.');
  if (values.type === 'mortgage') set('years', failure(() => parseMortgageYears(values.years)));
  const price = parseAmount(values.price);
  if (price.ok ? price.value <= 0n : true) {
    errors.price = !price.ok && isAmountNote(values.price) ? amountNoteText(values.price) : PRICE_MESSAGE;
  }
  if (options.ownerOpen) {
    if (values.name.trim() === '') errors.name = 'اكتب اسم المالك.';
    set('phone', phoneFieldError(values.phone, 'اكتب رقم هاتف المالك.'));
  }
  if (values.floor.trim() !== '') {
    const floor = parseAmount(values.floor);
    if (!floor.ok) errors.floor = isAmountNote(values.floor) ? amountNoteText(values.floor) : 'راجع أدنى سعر مقبول.';
    else if (!errors.price && price.ok && floor.value > price.value) errors.floor = 'أدنى سعر مقبول لا يتجاوز السعر المعلن.';
  }
  if (values.rate.trim() !== '') {
    const rate = parseAmount(normalizeAmountText(values.rate).trim(), 6);
    if (!rate.ok) errors.rate = 'اكتب نسبة المكتب رقماً من صفر إلى 100، مثل 2.5';
    else if (rate.value > 100_000_000n) errors.rate = 'النسبة من صفر إلى 100.';
  }
  return { errors, clash };
}

/** A property that looks like the one in the form, with the reason. */
export interface SimilarProperty {
  property: ListProperty;
  reason: string;
}

/** The properties of the list (other than the edited one) that look like the values. */
export function similarProperties(values: FormValues, options: Pick<CheckOptions, 'properties' | 'editedId'>): SimilarProperty[] {
  const found: SimilarProperty[] = [];
  for (const property of options.properties) {
    if (property.id === options.editedId) continue;
    const reason = duplicateReason(values.spec as never, property.specifications as never);
    if (reason !== null) found.push({ property, reason });
  }
  return found;
}

// ---- the save input -------------------------------------------------------------------

/** The media entries as the backend client's save takes them. */
function mediaItems(list: MediaLink[]) {
  return list.map((item) => ({ id: item.id ?? null, url: item.url, name: item.name }));
}

/** The `property_save` input of checked values; pictures and documents as media items
 * that the backend client turns into ids. */
export function saveInput(values: FormValues, options: { ownerOpen: boolean; pricesOpen: boolean; expectedVersion?: number }) {
  const askingPrice = formatThousandths((parseAmount(values.price) as { value: bigint }).value);
  const offer: Record<string, unknown> = { transactionType: values.type, askingPrice, rentPaymentPeriod: null };
  if (values.type === 'rent') offer.rentPaymentPeriod = values.period;
  if (values.type === 'mortgage') offer.mortgageYears = parseMortgageYears(values.years);
  if (values.type === 'swap') {
    offer.swap = checkSwapTerms(values.swap);
    const wanted = values.swapWanted.trim();
    if (wanted !== '') offer.swapWanted = wanted;
  }
  const notes = values.notes.trim();
  if (notes !== '') offer.notes = notes;
  const input: Record<string, unknown> = {
    specifications: values.spec,
    marketStatus: values.marketStatus,
    offer,
    commissionRate: values.rate.trim() === '' ? null : normalizeAmountText(values.rate).trim(),
  };
  if (options.ownerOpen) {
    input.ownerName = values.name.trim();
    input.ownerPhone = values.phone.trim();
    input.documents = mediaItems(values.documents);
  }
  if (options.pricesOpen) {
    const floor = parseAmount(values.floor);
    input.floorPrice = values.floor.trim() === '' || !floor.ok ? null : formatThousandths(floor.value);
  }
  input.media = mediaItems(values.pictures);
  if (options.expectedVersion !== undefined) input.expectedVersion = options.expectedVersion;
  return input;
}

// ---- the draft ------------------------------------------------------------------------

/** The draft of the values; `blobOf` gives the file behind a picked entry's URL. */
export function draftOf(values: FormValues, blobOf: (url: string) => Blob | undefined, now = new Date()): PropertyDraft {
  const files = (list: MediaLink[]): DraftFile[] =>
    list.flatMap((item) => {
      const blob = blobOf(item.url);
      return blob ? [{ name: item.name, kind: item.kind ?? 'image', blob }] : [];
    });
  const draft: PropertyDraft = {
    version: 1,
    spec: { ...values.spec },
    type: values.type,
    period: values.period,
    marketStatus: values.marketStatus,
    years: values.years,
    rawCounts: { ...values.raw },
    notes: values.notes,
    price: values.price,
    floor: values.floor,
    rate: values.rate,
    name: values.name,
    phone: values.phone,
    pictures: files(values.pictures),
    documents: files(values.documents),
    updatedAt: now.toISOString(),
  };
  if (values.type === 'swap') {
    draft.swap = values.swap;
    draft.swapWanted = values.swapWanted;
  }
  return draft;
}
