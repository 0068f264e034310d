// The form of one client request: who, what and for how much, the criteria, and the
// internal notes. It checks what it can before sending, asks the core once for an
// open request with the same phone, and hands the saved record to the page.

import { useRef, useState, type FormEvent } from 'react';
import {
  isPrimaryCriterion,
  priceLabel,
  propertyTypeLabels,
  rentPeriodLabels,
  swapModeLabels,
  transactionTypeLabels,
  validateClientRequest,
  checkNotes,
} from '../../../lib';
import { backend } from '../../../lib/backend';
import {
  Alert,
  Button,
  Dialog,
  Panel,
  SelectField,
  TextField,
  errorText,
  focusFirstInvalid,
  useCloseGuard,
} from '../../../controls';
import { LimitedInput, LimitedTextArea } from '../../../controls/LimitedField';
import { MoneyInput } from '../../../controls/MoneyInput';
import { CriteriaFields } from '../../../controls/CriteriaFields';
import { budgetBanner, savePayload, withPeriod, withType, type ClientRecord } from './clientRequest';

export const NAME_MISSING = 'اكتب اسم الزبون.';
export const PHONE_MISSING = 'اكتب رقم هاتف الزبون.';
export const FIELDS_MARKED = 'أكمل الحقول المحددة.';

type FieldKey = 'name' | 'phone' | 'notes';

export interface RequestFormProps {
  /** The request to edit (a copy), or a new draft. */
  initial: ClientRecord;
  editing: boolean;
  onSaved: (saved: ClientRecord) => void;
  onClose: () => void;
}

function twinWarning(name: unknown): string {
  return `يوجد طلب مفتوح برقم الهاتف نفسه باسم «${String(name ?? '')}». راجعه، أو اضغط «حفظ الطلب» مرة أخرى لتسجيل طلب جديد.`;
}

export function RequestForm({ initial, editing, onSaved, onClose }: RequestFormProps) {
  const [form, setForm] = useState<ClientRecord>(initial);
  const [errors, setErrors] = useState<Partial<Record<FieldKey, string>>>({});
  const [formError, setFormError] = useState('');
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const running = useRef(false);
  // Warned about a twin, with nothing changed since.
  const warned = useRef(false);
  const { requestClose, confirmation } = useCloseGuard(dirty, onClose);

  const change = (next: ClientRecord, field?: FieldKey) => {
    setForm(next);
    setDirty(true);
    warned.current = false;
    if (field && errors[field]) setErrors((held) => ({ ...held, [field]: undefined }));
  };
  const set = <K extends keyof ClientRecord>(key: K, value: ClientRecord[K]) => change({ ...form, [key]: value });
  const setCriterion = (key: string, value: string) => change({ ...form, criteria: { ...form.criteria, [key]: value } });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    setFormError('');
    const missing: Partial<Record<FieldKey, string>> = {};
    if (form.name.trim() === '') missing.name = NAME_MISSING;
    if (form.phone.trim() === '') missing.phone = PHONE_MISSING;
    if (!missing.name && !missing.phone) {
      try {
        checkNotes(form.notes ?? '');
      } catch (failure) {
        missing.notes = errorText(failure);
      }
    }
    if (missing.name || missing.phone || missing.notes) {
      setErrors(missing);
      setFormError(FIELDS_MARKED);
      focusFirstInvalid();
      return;
    }
    let payload: ClientRecord;
    try {
      validateClientRequest(form);
      payload = savePayload(form);
    } catch (failure) {
      setFormError(errorText(failure));
      return;
    }
    running.current = true;
    setSaving(true);
    try {
      if (!warned.current) {
        const twin = await backend.clientTwin(form.id, payload.phone);
        if (twin) {
          warned.current = true;
          setFormError(twinWarning(twin.name));
          return;
        }
      }
      const saved = (await backend.saveClient(payload as unknown as Record<string, unknown>)) as ClientRecord | null;
      setDirty(false);
      onSaved(saved ?? payload);
    } catch (failure) {
      setFormError(errorText(failure));
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  const type = form.type;
  const money = type === 'sale' ? 'الميزانية' : priceLabel(type);
  const banner = budgetBanner(form);
  const extraOpen = Object.entries(initial.criteria).some(([key, value]) => value !== '' && !isPrimaryCriterion(key));

  return (
    <>
      <Dialog title={editing ? 'تعديل طلب الزبون' : 'تسجيل طلب زبون'} wide busy={saving} onClose={requestClose}>
        <form onSubmit={(e) => void submit(e)} noValidate className="request-form">
          <p className="dialog-lead">سجّل بيانات الزبون والحي والميزانية والمساحة. الحقول التي تتركها فارغة لا تقيّد النتائج.</p>
          <Panel title="بيانات الزبون">
            <div className="fields-grid">
              <LimitedInput
                label="اسم الزبون"
                value={form.name}
                onChange={(name) => change({ ...form, name }, 'name')}
                limit={80}
                required
                autoFocus
                error={errors.name}
              />
              <TextField
                label="رقم الهاتف"
                type="tel"
                dir="ltr"
                inputMode="tel"
                maxLength={24}
                required
                value={form.phone}
                onChange={(e) => change({ ...form, phone: e.target.value }, 'phone')}
                hint="محمول 07XXXXXXXXX أو رقم أرضي"
                error={errors.phone}
              />
            </div>
          </Panel>
          <Panel title="العقار والميزانية المطلوبة">
            <div className="fields-grid">
              <SelectField
                label="نوع العقار"
                value={form.propertyType}
                onChange={(value) => set('propertyType', value)}
                options={propertyTypeLabels}
                empty=""
              />
              <TextField
                label="الحي / المنطقة"
                value={form.criteria.district ?? ''}
                onChange={(e) => setCriterion('district', e.target.value)}
              />
              <SelectField
                label="نوع المعاملة"
                value={type}
                onChange={(value) => change(withType(form, value))}
                options={transactionTypeLabels}
                empty=""
              />
              {type === 'swap' && (
                <SelectField
                  label="نوع البدل"
                  value={form.criteria.swapMode ?? ''}
                  onChange={(value) => setCriterion('swapMode', value)}
                  options={swapModeLabels}
                  empty="كلا النوعين"
                  hint="نطاق القيمة يخص العقار المطلوب. الفارق السعري ومن يدفعه يُتفق عليهما عند إغلاق الصفقة."
                />
              )}
              {type === 'rent' && (
                <SelectField
                  label="نظام تسديد الإيجار"
                  value={form.period}
                  onChange={(value) => change(withPeriod(form, value))}
                  options={rentPeriodLabels}
                  empty=""
                />
              )}
              {type === 'mortgage' && (
                <TextField
                  label="مدة الرهن (سنوات)"
                  inputMode="numeric"
                  placeholder="لا يشترط"
                  value={form.criteria.mortgageYears ?? ''}
                  onChange={(e) => setCriterion('mortgageYears', e.target.value)}
                />
              )}
              <MoneyInput
                label={`${money} من (د.ع)`}
                value={form.min}
                onChange={(value) => set('min', value)}
                hint="اتركه فارغاً لعرض كل الأسعار حتى الحد الأعلى."
              />
              <MoneyInput
                label={`${money} إلى (د.ع)`}
                value={form.max}
                onChange={(value) => set('max', value)}
                required
                hint={
                  type === 'rent'
                    ? `الميزانية عن فترة ${rentPeriodLabels[form.period as keyof typeof rentPeriodLabels] ?? ''}؛ تغيير الفترة يتطلب إدخال الميزانية مجدداً.`
                    : undefined
                }
              />
              <TextField
                label="أقصى مساحة (م²)"
                inputMode="decimal"
                value={form.maxArea}
                onChange={(e) => set('maxArea', e.target.value)}
                hint="مثال: 300 تعني لا تزيد على 300 م²، إلا ضمن هامش المساحة."
              />
              <MoneyInput
                label="هامش السعر (د.ع)"
                value={form.priceAllowance}
                onChange={(value) => set('priceAllowance', value)}
                hint="الزيادة المقبولة فوق الميزانية. صفر يعني عدم تجاوزها."
              />
              <TextField
                label="هامش المساحة (م²)"
                inputMode="decimal"
                placeholder="0"
                value={form.areaAllowance}
                onChange={(e) => set('areaAllowance', e.target.value)}
                hint="مثال: 200 م² مع هامش 50 تعني حتى 250 م²."
              />
            </div>
            {banner && (
              <p className="match-banner budget-banner" role="status">
                {banner}
              </p>
            )}
          </Panel>
          <CriteriaFields value={form.criteria} onChange={(criteria) => change({ ...form, criteria })} client primary />
          <details className="client-extra-criteria" open={extraOpen || undefined}>
            <summary>المواصفات الإضافية والمرافق</summary>
            <CriteriaFields value={form.criteria} onChange={(criteria) => change({ ...form, criteria })} client />
          </details>
          <Panel title="ملاحظات داخلية" description="للمكتب فقط: لا تظهر في رسالة واتساب أو أي نص يُرسل للزبون.">
            <LimitedTextArea
              label="ملاحظات داخلية"
              labelHidden
              rows={3}
              limit={1000}
              value={form.notes ?? ''}
              onChange={(notes) => change({ ...form, notes }, 'notes')}
              placeholder="مثال: يتصل بعد الساعة 5 مساءً، ويفضّل الطابق الأرضي"
              hint="اختياري؛ تظهر في قائمة الطلبات ويُبحث بها."
              error={errors.notes}
            />
          </Panel>
          {formError && <Alert>{formError}</Alert>}
          <div className="form-actions">
            <Button tone="ghost" onClick={requestClose} disabled={saving}>
              تراجع
            </Button>
            <Button type="submit" tone="primary" busy={saving}>
              حفظ الطلب
            </Button>
          </div>
        </form>
      </Dialog>
      {confirmation}
    </>
  );
}
