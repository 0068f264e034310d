// The one form on which a property is added or edited: its panels and fields, the
// checks before anything is sent, the similarity question, the pictures and documents
// picked here, and the save through the backend client, which uploads the new files
// first. The values live here until the save, which holds the fields read-only while it
// runs; the add page keeps each change as a draft. Editing keeps the owner's data and
// the floor price closed until the office code opens them, and hands both grants back
// whenever the form closes.

import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type FormEvent, type ReactNode } from 'react';
import { Lock } from 'lucide-react';
import {
  amenityLabels,
  amountHint,
  backend,
  displayNumber,
  holdPageFile,
  marketStatusLabels,
  missingDetails,
  propertyStatusLabel,
  propertyTitle,
  propertyTypeLabels,
  releasePageFile,
  rentPeriodLabels,
  serviceLabels,
  specificationSections,
  textLimits,
  transactionTypeLabels,
} from '../../../lib';
import type { BackendError, MarketStatus, PaymentPeriod, PropertyType, TransactionType } from '../../../lib';
import {
  Alert,
  Button,
  CheckLine,
  Dialog,
  FieldsReadOnly,
  PageTitle,
  Panel,
  SelectField,
  TextField,
  errorText,
  focusFirstInvalid,
} from '../../../controls';
import { LimitedInput, LimitedTextArea } from '../../../controls/LimitedField';
import { MoneyInput } from '../../../controls/MoneyInput';
import { SwapFields } from '../../../controls/SwapFields';
import { SectionAuthorization } from '../../workspace/SectionAuthorization';
import type { SpecificationField } from '../../../lib/catalog';
import { AttachmentList, asCover, imageTypes, pickFiles, videoTypes } from './AttachmentList';
import {
  askingPriceHint,
  askingPriceLabel,
  checkValues,
  disclosureFilled,
  draftOf,
  editValues,
  errorCountText,
  initialValues,
  isDisclosedKey,
  resetAmounts,
  saveInput,
  shownSpecText,
  similarCountText,
  similarProperties,
  withSpecText,
  type FormValues,
  type ListProperty,
  type MediaLink,
  type PropertyDraft,
  type ResetNotes,
  type SimilarProperty,
} from './formModel';
import './property.css';

export interface PropertyFormProps {
  /** The property to edit, as in the last list; absent or null to add one. */
  property?: ListProperty | null;
  /** Every property of the last list, for the plot clash and the similarity check. */
  properties?: readonly ListProperty[];
  initialDraft?: PropertyDraft | null;
  onDraft?: (draft: PropertyDraft) => void;
  onDirty?: (dirty: boolean) => void;
  onCancel: () => void;
  onDone: (saved: { id: string; version: number }) => void;
  onPreview?: (property: ListProperty) => void;
  /** Shown in the footer in place of the required-field note. */
  status?: string;
  /** Told the edited property's id when the core refused a save as made on an older
   * version, so that the list the user reopens it from is fresh. */
  onConflict?: (id: string) => void;
}

type Section = 'owner' | 'prices';
const OWNER_NAME_ID = 'owner-name';
const FLOOR_PRICE_ID = 'floor-price';
type TransactionChange = { type: TransactionType; period: PaymentPeriod };

const MARKET_ORDER: [MarketStatus, string][] = (['available', 'negotiating', 'reserved'] as const).map((k) => [k, marketStatusLabels[k]]);
const [locationSection, legalSection, roomsSection] = specificationSections;
const NO_ERRORS: Record<string, string> = {};

// The blob URLs of a restored draft's files, remembered with their files.
function restoredLinks(draft: PropertyDraft | null, blobs: Map<string, Blob>) {
  const links = (files: PropertyDraft['pictures'], documents: boolean): MediaLink[] =>
    files.map((file) => {
      const url = URL.createObjectURL(file.blob);
      blobs.set(url, file.blob);
      holdPageFile(url, file.blob);
      return documents ? { name: file.name, url } : { name: file.name, url, kind: file.kind };
    });
  return draft ? { pictures: links(draft.pictures, false), documents: links(draft.documents, true) } : { pictures: [], documents: [] };
}

export function PropertyForm({
  property = null,
  properties = [],
  initialDraft = null,
  onDraft,
  onDirty,
  onCancel,
  onDone,
  onPreview,
  status,
  onConflict,
}: PropertyFormProps) {
  const edited = property;
  const blobs = useRef(new Map<string, Blob>());
  const [values, setValues] = useState<FormValues>(() => {
    if (edited) return editValues(edited);
    const { pictures, documents } = restoredLinks(initialDraft, blobs.current);
    return initialValues(initialDraft, pictures, documents);
  });
  const [errors, setErrors] = useState<Record<string, string>>(NO_ERRORS);
  const [notes, setNotes] = useState<ResetNotes>({ amountsReset: false, periodChanged: false });
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [alert, setAlert] = useState('');
  const [clash, setClash] = useState<ListProperty | null>(null);
  const [similar, setSimilar] = useState<SimilarProperty[] | null>(null);
  const [moreOpen, setMoreOpen] = useState(() => disclosureFilled(values));
  const [loaded, setLoaded] = useState(edited === null);
  const [ownerOpen, setOwnerOpen] = useState(edited === null);
  const [pricesOpen, setPricesOpen] = useState(edited === null);
  const [asking, setAsking] = useState<Section | null>(null);
  const [wanted, setWanted] = useState<TransactionChange | null>(null);
  const form = useRef<HTMLFormElement>(null);
  const controller = useRef<AbortController | null>(null);
  const mounted = useRef(false);
  // The latest values and notes, for the answers that arrive after a grant.
  const held = useRef({ values, notes });
  held.current = { values, notes };
  const editedId = edited?.id ?? null;

  // Closing the form stops a save still uploading and releases the files' URLs. The
  // release waits one turn, so that a remount of the same form keeps them.
  useEffect(() => {
    mounted.current = true;
    const abort = new AbortController();
    controller.current = abort;
    const urls = blobs.current;
    return () => {
      mounted.current = false;
      abort.abort();
      setTimeout(() => {
        if (!mounted.current)
          for (const url of urls.keys()) {
            URL.revokeObjectURL(url);
            releasePageFile(url);
          }
      }, 0);
    };
  }, []);

  useLayoutEffect(() => {
    if (editedId === null) form.current?.querySelector<HTMLElement>('select, input')?.focus({ preventScroll: true });
  }, [editedId]);

  // The edit form loads the rate and the stored pictures; until then it cannot be
  // saved. Closing it hands both section grants back, opened or not.
  useEffect(() => {
    if (editedId === null) return;
    let live = true;
    backend.editor(editedId).then(
      ({ rate }) => {
        if (!live) return;
        const pictures = backend.media(editedId).map(({ id, name, url, kind }): MediaLink => ({ id, name, url, kind }));
        setValues((v) => ({ ...v, rate: rate ?? '', pictures }));
        setLoaded(true);
      },
      (failure) => {
        if (live) setAlert(errorText(failure));
      },
    );
    return () => {
      live = false;
      backend.revoke(`owner:${editedId}`);
      backend.revoke(`prices:${editedId}`);
    };
  }, [editedId]);

  // Every change after the user's first one is handed on as the new draft.
  const latestDraft = useRef(onDraft);
  latestDraft.current = onDraft;
  useEffect(() => {
    if (dirty && !saved) latestDraft.current?.(draftOf(values, (url) => blobs.current.get(url)));
  }, [values, dirty, saved]);

  const changed = () => {
    setDirty(true);
    onDirty?.(true);
  };
  const clearError = (...keys: string[]) =>
    setErrors((held) => {
      if (!keys.some((k) => k in held)) return held;
      const next = { ...held };
      for (const k of keys) delete next[k];
      return next;
    });
  const update = (patch: Partial<FormValues>, ...errorKeys: string[]) => {
    setValues((held) => ({ ...held, ...patch }));
    clearError(...errorKeys);
    changed();
  };
  const setSpecText = (key: string, text: string) => {
    setValues((held) => withSpecText(held, key, text));
    clearError(key);
    changed();
  };
  const setSpecValue = (key: string, value: unknown) => {
    setValues((held) => ({ ...held, spec: { ...held.spec, [key]: value } }));
    clearError(key);
    changed();
  };
  const resetTo = (type: TransactionType, period: PaymentPeriod) => {
    const reset = resetAmounts(held.current.values, held.current.notes, type, period);
    setValues(reset.values);
    setNotes(reset.notes);
    changed();
  };
  // A change that throws the old prices away waits for the prices grant when editing.
  const changeTransaction = (type: TransactionType, period: PaymentPeriod) => {
    if (pricesOpen) return resetTo(type, period);
    setWanted({ type, period });
    setAsking('prices');
  };

  // ---- the guarded sections -------------------------------------------------------

  // The field a section's unlock button gives way to takes the focus in the commit that
  // removes the button (after the code dialog handed the focus back to it), so that the
  // focus does not fall back to the page's heading and the page to its top.
  const opened = useRef<Section | null>(null);
  const openedField = (section: Section) => {
    opened.current = section;
  };
  useLayoutEffect(() => {
    const section = opened.current;
    opened.current = null;
    if (section) document.getElementById(section === 'owner' ? OWNER_NAME_ID : FLOOR_PRICE_ID)?.focus();
  }, [ownerOpen, pricesOpen]);

  const closeAsking = () => {
    setAsking(null);
    setWanted(null);
  };
  const ownerGranted = async () => {
    setAsking(null);
    setAlert('');
    try {
      const answer = await backend.owner(editedId!);
      if (!mounted.current) return;
      const documents = answer.files.map(({ id, name, url }): MediaLink => ({ id, name, url }));
      setValues((v) => ({ ...v, name: answer.ownerName ?? '', phone: answer.ownerPhone ?? '', documents }));
      openedField('owner');
      setOwnerOpen(true);
    } catch (failure) {
      if (mounted.current) setAlert(errorText(failure));
    }
  };
  const pricesGranted = async () => {
    const change = wanted;
    closeAsking();
    setAlert('');
    try {
      const answer = await backend.prices(editedId!);
      if (!mounted.current) return;
      // A transaction change keeps the focus on its own field, which stays.
      if (change) resetTo(change.type, change.period);
      else {
        setValues((v) => ({ ...v, floor: typeof answer.floorPrice === 'string' ? answer.floorPrice : '' }));
        openedField('prices');
      }
      setPricesOpen(true);
    } catch (failure) {
      if (mounted.current) setAlert(errorText(failure));
    }
  };

  // ---- files ----------------------------------------------------------------------

  const pick = (event: ChangeEvent<HTMLInputElement>, documents: boolean) => {
    const files = [...(event.target.files ?? [])];
    event.target.value = '';
    setAlert('');
    let picked;
    try {
      picked = pickFiles(files, documents);
    } catch (failure) {
      setAlert(errorText(failure));
      return;
    }
    if (picked.alert) setAlert(picked.alert);
    if (picked.added.length === 0) return;
    for (const { link, file } of picked.added) {
      blobs.current.set(link.url, file);
      holdPageFile(link.url, file);
    }
    const links = picked.added.map((a) => a.link);
    setValues((held) => (documents ? { ...held, documents: [...held.documents, ...links] } : { ...held, pictures: [...held.pictures, ...links] }));
    changed();
  };
  const remove = (documents: boolean, index: number) => {
    const list = documents ? values.documents : values.pictures;
    const gone = list[index];
    if (blobs.current.delete(gone.url)) {
      URL.revokeObjectURL(gone.url);
      releasePageFile(gone.url);
    }
    const rest = list.filter((_, i) => i !== index);
    setValues((held) => (documents ? { ...held, documents: rest } : { ...held, pictures: rest }));
    changed();
  };

  // ---- submit ---------------------------------------------------------------------

  const submit = async (force = false) => {
    if (saving || !loaded || saved) return;
    const checked = checkValues(values, { properties, editedId, ownerOpen });
    setErrors(checked.errors);
    setClash(checked.clash);
    const keys = Object.keys(checked.errors);
    if (keys.length > 0) {
      if (keys.some(isDisclosedKey)) setMoreOpen(true);
      setSimilar(null);
      focusFirstInvalid();
      return;
    }
    if (!force) {
      const found = similarProperties(values, { properties, editedId });
      if (found.length > 0) {
        setSimilar(found);
        return;
      }
    }
    setSimilar(null);
    setSaving(true);
    setAlert('');
    try {
      const input = saveInput(values, { ownerOpen, pricesOpen, expectedVersion: edited?.version });
      const answer = await backend.save(editedId, input, controller.current?.signal);
      if (!mounted.current) return;
      setSaved(true);
      onDirty?.(false);
      onDone(answer);
    } catch (failure) {
      if (!mounted.current) return;
      setAlert(errorText(failure));
      if (editedId !== null && (failure as BackendError | null)?.code === 'VERSION_CONFLICT') onConflict?.(editedId);
    } finally {
      if (mounted.current) setSaving(false);
    }
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void submit();
  };

  // ---- fields ---------------------------------------------------------------------

  const spec = values.spec as unknown as Record<string, unknown>;
  const specField = (field: SpecificationField): ReactNode => {
    const error = errors[field.key];
    if (field.options) {
      return (
        <SelectField
          key={field.key}
          label={field.label}
          value={(spec[field.key] as string | null) ?? ''}
          onChange={(v) => setSpecValue(field.key, v === '' ? null : v)}
          options={field.options}
          error={error}
        />
      );
    }
    if (field.type) {
      return (
        <TextField
          key={field.key}
          label={field.label}
          value={shownSpecText(values, field.key)}
          onChange={(e) => setSpecText(field.key, e.target.value)}
          inputMode="decimal"
          maxLength={24}
          required={field.required}
          error={error}
          hint={field.hint}
        />
      );
    }
    let hint = field.hint;
    if (field.key === 'plotNumber' && String(spec.sectionNumber ?? '').trim() && String(spec.plotNumber ?? '').trim()) {
      hint = 'فريد داخل المقاطعة.';
    }
    return (
      <LimitedInput
        key={field.key}
        label={field.label}
        value={(spec[field.key] as string | null) ?? ''}
        onChange={(v) => setSpecText(field.key, v)}
        limit={(textLimits as Record<string, number>)[field.key] ?? textLimits.text}
        required={field.required}
        error={error}
        hint={hint}
      />
    );
  };

  const clashButton = clash && errors.plotNumber && onPreview && (
    <Button className="plot-clash" onClick={() => onPreview(clash)}>
      {`فتح العقار ${displayNumber(clash.id)}`}
    </Button>
  );

  const sectionPanel = (section: typeof locationSection, extra?: ReactNode) => (
    <Panel title={section.title}>
      <div className="fields-grid">{section.fields.map(specField)}</div>
      {section.fields.some((f) => f.key === 'plotNumber') && clashButton}
      {extra}
    </Panel>
  );

  const ticks = (key: 'amenities' | 'services', labels: Record<string, string>) => (
    <div className="checks" role="group" aria-label={key === 'amenities' ? 'المرافق' : 'الخدمات'}>
      {Object.entries(labels).map(([option, label]) => (
        <CheckLine
          key={option}
          checked={values.spec[key].includes(option)}
          onChange={(on) => {
            const list = values.spec[key].filter((k) => k !== option);
            setSpecValue(key, on ? [...list, option] : list);
          }}
        >
          {label}
        </CheckLine>
      ))}
    </div>
  );

  const picker = (documents: boolean) => (
    <label className="upload">
      <input
        type="file"
        className="visually-hidden"
        multiple
        accept={(documents ? [...imageTypes] : [...imageTypes, ...videoTypes]).join(',')}
        disabled={saving || !loaded}
        onChange={(e) => pick(e, documents)}
      />
      <span>{documents ? 'إضافة صور السند والهويات' : 'اختيار صور أو فيديوهات العقار'}</span>
      <small>{documents ? 'صور فقط · لا يوجد حد للعدد أو الحجم' : 'لا يوجد حد للعدد أو الحجم · تشغيل الفيديو يعتمد على صيغته'}</small>
    </label>
  );

  const coverUrl = values.pictures.find((p) => p.kind !== 'video')?.url;
  const missing = missingDetails(spec, values.pictures.some((p) => (p.kind ?? 'image') === 'image'));
  const errorCount = Object.keys(errors).length;
  const heldOpen = Object.keys(errors).some(isDisclosedKey);

  const lockedButton = (label: string, section: Section) => (
    <Button className="section-unlock" disabled={!loaded} onClick={() => setAsking(section)}>
      <Lock size={16} aria-hidden="true" />
      {label}
    </Button>
  );

  const basicPanel = (
    <Panel title="المعلومات الأساسية">
      <div className="fields-grid">
        <SelectField
          label="نوع العقار"
          value={values.spec.propertyType}
          onChange={(v) => setSpecValue('propertyType', v as PropertyType)}
          options={propertyTypeLabels}
          empty=""
        />
        <SelectField
          label="نوع المعاملة"
          value={values.type}
          onChange={(v) => changeTransaction(v as TransactionType, values.period)}
          options={transactionTypeLabels}
          empty=""
        />
        <SelectField
          label="حالة العقار بالسوق"
          value={values.marketStatus}
          onChange={(v) => update({ marketStatus: v as MarketStatus })}
          options={MARKET_ORDER}
          empty=""
        />
        {values.type === 'rent' && (
          <SelectField
            label="نظام تسديد الإيجار"
            value={values.period}
            onChange={(v) => changeTransaction('rent', v as PaymentPeriod)}
            options={rentPeriodLabels}
            empty=""
          />
        )}
        {values.type === 'mortgage' && (
          <TextField
            label="مدة الرهن (سنوات)"
            value={values.years}
            onChange={(e) => update({ years: e.target.value }, 'years')}
            inputMode="numeric"
            maxLength={24}
            placeholder="غير محددة"
            error={errors.years}
          />
        )}
      </div>
    </Panel>
  );

  const pricePanel = (
    <Panel title="السعر وسعي المكتب">
      {notes.amountsReset && (
        <p className="note-banner">
          تغيّر نوع المعاملة أو فترة التسديد؛ أدخل المبلغ الجديد. أدنى سعر مقبول السابق لا يُنقل للمعاملة الجديدة.
        </p>
      )}
      <div className="fields-grid">
        <MoneyInput
          label={askingPriceLabel(values.type, values.period)}
          value={values.price}
          onChange={(price) => update({ price }, 'price')}
          required
          error={errors.price}
          hint={askingPriceHint(values.type, values.period, notes.periodChanged) || undefined}
          warning={amountHint(values.type, values.price) || undefined}
        />
        <TextField
          label="نسبة المكتب (%)"
          value={values.rate}
          onChange={(e) => update({ rate: e.target.value }, 'rate')}
          inputMode="decimal"
          hint="يمكن تركها فارغة؛ تُضبط بعد إغلاق الصفقة."
          disabled={!loaded}
          error={errors.rate}
        />
        {pricesOpen ? (
          <MoneyInput
            id={FLOOR_PRICE_ID}
            label="أدنى سعر مقبول (د.ع)"
            value={values.floor}
            onChange={(floor) => update({ floor }, 'floor')}
            secret
            error={errors.floor}
          />
        ) : (
          <div className="field section-locked">{lockedButton('أدنى سعر مقبول', 'prices')}</div>
        )}
      </div>
      {values.type === 'swap' && (
        <>
          <div className="fields-grid">
            <SwapFields value={values.swap} onChange={(swap) => update({ swap }, 'swap')} error={errors.swap} />
          </div>
          <div className="fields-grid swap-wanted">
            <LimitedInput
              label="المطلوب بالمقابل"
              value={values.swapWanted}
              onChange={(swapWanted) => update({ swapWanted }, 'swapWanted')}
              limit={textLimits.swapWanted}
              placeholder="مثال: شقة في المنصور أو دار في حي الحسين"
              hint="اختياري؛ يظهر في البطاقة والإعلان ويُبحث به."
              error={errors.swapWanted}
            />
          </div>
          <p className="muted">
            القيمة التقديرية للعقار تُستخدم للعرض والمطابقة. الفارق السعري اتفاق بين الطرفين، وأساس نسبة المكتب يُحدد لاحقاً في
            «السعي والمقبوضات».
          </p>
        </>
      )}
    </Panel>
  );

  const ownerPanel = (
    <Panel title="بيانات المالك والمستندات الخاصة" description="لا تظهر هذه البيانات في معاينة الزبون أو الإعلان.">
      {ownerOpen ? (
        <>
          <div className="fields-grid">
            <LimitedInput
              id={OWNER_NAME_ID}
              label="اسم المالك"
              value={values.name}
              onChange={(name) => update({ name }, 'name')}
              limit={textLimits.name}
              required
              error={errors.name}
            />
            <TextField
              label="رقم هاتف المالك"
              type="tel"
              dir="ltr"
              value={values.phone}
              onChange={(e) => update({ phone: e.target.value }, 'phone')}
              maxLength={24}
              required
              hint="محمول 07XXXXXXXXX أو رقم أرضي"
              error={errors.phone}
            />
          </div>
          {picker(true)}
          <AttachmentList items={values.documents} privateFiles disabled={saving} onRemove={(i) => remove(true, i)} />
        </>
      ) : (
        lockedButton('عرض بيانات المالك', 'owner')
      )}
    </Panel>
  );

  const picturesPanel = (
    <Panel title="صور وفيديوهات العقار العامة" description="تظهر هذه الملفات للزبون؛ لا تضف هويات أو مستندات خاصة هنا.">
      {picker(false)}
      <AttachmentList
        items={values.pictures}
        disabled={saving}
        onRemove={(i) => remove(false, i)}
        coverUrl={coverUrl}
        onCover={(i) => update({ pictures: asCover(values.pictures, i) })}
        files={blobs.current}
      />
    </Panel>
  );

  const amenitiesPanel = (
    <Panel title="المرافق والخدمات">
      {ticks('amenities', amenityLabels)}
      {ticks('services', serviceLabels)}
    </Panel>
  );

  const notesPanel = (
    <Panel title="ملاحظات داخلية" description="للمكتب فقط: لا تظهر في الإعلان أو معاينة الزبون أو الطباعة أو رسالة واتساب.">
      <LimitedTextArea
        label="ملاحظات داخلية"
        labelHidden
        value={values.notes}
        onChange={(text) => update({ notes: text }, 'notes')}
        limit={textLimits.notes}
        placeholder="مثال: المالك يفضّل الدفع نقداً، والمعاينة بعد الساعة 4 عصراً"
        hint="اختياري؛ تظهر في البطاقة ونموذج التعديل ويُبحث بها."
        error={errors.notes}
      />
    </Panel>
  );

  return (
    <>
      <PageTitle title={edited ? 'تعديل العقار' : 'إضافة عقار'} description="المعلومات الأساسية أولاً، ويمكن إكمال التفاصيل الاختيارية لاحقاً." />
      <form ref={form} className="property-form" noValidate onSubmit={onSubmit}>
        {/* What is typed while a save runs would not be in what it sends. */}
        <FieldsReadOnly value={saving}>
          {basicPanel}
          {sectionPanel(locationSection)}
          {edited ? (
            <>
              {sectionPanel(legalSection)}
              {sectionPanel(roomsSection)}
              {amenitiesPanel}
              {pricePanel}
              {ownerPanel}
              {notesPanel}
              {picturesPanel}
            </>
          ) : (
            <>
              {pricePanel}
              {ownerPanel}
              {picturesPanel}
              <details
                className="more-details"
                open={moreOpen}
                onToggle={(e) => {
                  const open = e.currentTarget.open;
                  if (!open && heldOpen) e.currentTarget.open = true;
                  else if (open !== moreOpen) setMoreOpen(open);
                }}
              >
                <summary>
                  تفاصيل إضافية (اختيارية)
                  <small>السند ورقم القطعة، الغرف، المرافق والخدمات، والملاحظات الداخلية</small>
                </summary>
                {sectionPanel(legalSection)}
                {sectionPanel(roomsSection)}
                {amenitiesPanel}
                {notesPanel}
              </details>
            </>
          )}

          {missing.length > 0 && <p className="completion-note">{`يمكن إكمالها لاحقاً: ${missing.join('، ')}. هذه المعلومات لا تمنع الحفظ.`}</p>}
          {alert && <Alert>{alert}</Alert>}
        </FieldsReadOnly>

        <div className="form-actions sticky-actions">
          {errorCount > 0 ? (
            <button type="button" className="error-summary" onClick={() => focusFirstInvalid()}>
              {errorCountText(errorCount)}
            </button>
          ) : status ? (
            <span role="status">{status}</span>
          ) : (
            <span>الحقول بعلامة * مطلوبة</span>
          )}
          <Button disabled={saving} onClick={onCancel}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={saving} disabled={!loaded}>
            {edited ? 'حفظ التعديلات' : 'حفظ العقار'}
          </Button>
        </div>
      </form>

      {asking && editedId !== null && (
        <SectionAuthorization
          scope={`${asking}:${editedId}`}
          title={asking === 'owner' ? 'بيانات المالك' : wanted ? 'التحقق لتغيير المعاملة وإعادة ضبط الأسعار' : 'أدنى سعر مقبول'}
          onSuccess={() => void (asking === 'owner' ? ownerGranted() : pricesGranted())}
          onClose={closeAsking}
        />
      )}

      {similar && (
        <Dialog title="يوجد عقار مشابه — راجع قبل الحفظ" onClose={() => setSimilar(null)}>
          <p className="dialog-lead">{similarCountText(similar.length)}</p>
          <ul className="duplicate-list">
            {similar.slice(0, 10).map(({ property, reason }) => {
              const s = property.specifications;
              return (
                <li key={property.id}>
                  <strong>{`${propertyTitle(property)} · ${propertyStatusLabel(property)}`}</strong>
                  <small>{`${reason} · ${s.areaSqm} م² · القطعة ${s.plotNumber || '—'} / المقاطعة ${s.sectionNumber || '—'}`}</small>
                  {onPreview && (
                    <Button className="compact" onClick={() => onPreview(property)}>
                      عرض العقار الموجود
                    </Button>
                  )}
                </li>
              );
            })}
          </ul>
          {similar.length > 10 && <p className="muted">تظهر أول 10 نتائج؛ حدّد رقم القطعة والمقاطعة لتقليل التشابه.</p>}
          <div className="form-actions">
            <Button data-autofocus="" onClick={() => setSimilar(null)}>
              مراجعة بياناتي
            </Button>
            <Button tone="primary" onClick={() => void submit(true)}>
              عقار مختلف، حفظ
            </Button>
          </div>
        </Dialog>
      )}
    </>
  );
}
