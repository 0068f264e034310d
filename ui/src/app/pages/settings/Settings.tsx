// The settings page: the office profile, the look of the program on this computer,
// the receipt paper, the office code, the quick PIN, the automatic lock, backups, the
// rules, and the support file with the program version.

import { useEffect, useState, type FormEvent } from 'react';
import { FileArchive, Moon, Sun } from 'lucide-react';
import { backend, inDesktop, phoneFieldError, type Json } from '../../../lib';
import { loadPaper, paperSizes, savePaper, type PaperSize } from '../../../lib/printPaper';
import {
  Alert,
  Button,
  LtrText,
  PageTitle,
  Panel,
  SecretField,
  SelectField,
  TextAreaField,
  TextField,
} from '../../../controls';
import { readTextSize, saveTextSize, textSizes, type TextSize } from '../../prefs';
import { RulesPanel } from '../../screens/RulesGate';
import type { Office } from '../../workspace/office';
import { SectionAuthorization } from '../../workspace/SectionAuthorization';
import { AutoLockSetting } from '../../autolock/AutoLockSetting';
import { BackupSection } from './BackupSection';
import { useBusyAction } from './busyAction';
import { QuickPinSection } from './QuickPinSection';
import { baseName, codeLength } from './backupText';
import './settings.css';

export const CODE_FORM_MESSAGE = 'أدخل رمزاً من 4 إلى 15 محرفاً، وتأكد من تطابقه.';
export const PAPER_HINT_80MM = 'تجريبي: لم يُجرَّب بعد على طابعة حرارية حقيقية. اطبع وصلاً للتجربة قبل الاعتماد عليه.';
export const PAPER_HINT = 'الطابعة الحرارية تطبع وصلاً بعرض 80 مم وبطول محتواه (تجريبي).';
const BUILT_VERSION = '1.0.20';

export interface SettingsProps {
  office: Office;
  theme: string;
  onTheme: (theme: string) => void;
  onSaved: (office: Office) => void;
  onDataChanged: () => void;
  onLock: (message?: string) => void;
  notify: (text: string) => void;
  onDirty: (dirty: boolean) => void;
  focusOn: string | null;
}

/** Whether a new office code may be sent: 4 to 15 characters and the same twice. */
export function codeFormOk(next: string, confirmation: string): boolean {
  const length = codeLength(next);
  return length >= 4 && length <= 15 && next === confirmation;
}

function OfficePanel({ office, onSaved, onDirty }: Pick<SettingsProps, 'office' | 'onSaved' | 'onDirty'>) {
  const [form, setForm] = useState<Office>(office);
  const [editable, setEditable] = useState(!office.initialized);
  const [asking, setAsking] = useState(false);
  const [done, setDone] = useState('');
  const { busy, error, setError, run, running } = useBusyAction();

  const change = (key: keyof Office) => (value: string) => {
    setForm((f) => ({ ...f, [key]: value }));
    setDone('');
    onDirty(true);
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    setError('');
    if (form.name.trim() === '') {
      setError('اكتب اسم المكتب.');
      return;
    }
    const phoneError = form.phone.trim() === '' ? undefined : phoneFieldError(form.phone);
    if (phoneError) {
      setError(phoneError);
      return;
    }
    void run(async () => {
      await backend.saveOffice(form as unknown as Json);
      const fresh = (await backend.office()) as unknown as Office;
      onSaved(fresh);
      setForm(fresh);
      setEditable(false);
      onDirty(false);
      setDone('تم حفظ بيانات المكتب.');
    });
  };

  return (
    <Panel title="بيانات المكتب" description="تُستخدم معلومات الاتصال في الإعلان المنسوخ والوصل وورقة العقار.">
      <form onSubmit={save} noValidate>
        <div className="fields-grid">
          <TextField
            label="اسم المكتب"
            value={form.name}
            disabled={!editable}
            data-focus-key="office-name"
            onChange={(e) => change('name')(e.target.value)}
          />
          <TextField
            label="رقم هاتف المكتب"
            hint="محمول 07XXXXXXXXX أو رقم أرضي"
            value={form.phone}
            maxLength={24}
            dir="ltr"
            type="tel"
            inputMode="tel"
            disabled={!editable}
            data-focus-key="office-phone"
            onChange={(e) => change('phone')(e.target.value)}
          />
          <TextField
            label="عنوان المكتب"
            hint="يُطبع في الوصل وورقة العقار."
            value={form.address}
            disabled={!editable}
            data-focus-key="office-address"
            onChange={(e) => change('address')(e.target.value)}
          />
        </div>
        <TextAreaField
          label="خاتمة الإعلان"
          hint="تظهر في آخر الإعلان المنسوخ، وأسفل الوصل وورقة العقار المطبوعة."
          value={form.footer}
          disabled={!editable}
          onChange={change('footer')}
        />
        {error && <Alert>{error}</Alert>}
        {done && (
          <p className="form-success" role="status">
            {done}
          </p>
        )}
        <div className="form-actions">
          {editable ? (
            <Button type="submit" tone="primary" busy={busy}>
              حفظ بيانات المكتب
            </Button>
          ) : (
            <Button onClick={() => setAsking(true)}>تعديل بيانات المكتب</Button>
          )}
        </div>
      </form>
      {asking && (
        <SectionAuthorization
          scope="office"
          title="تعديل بيانات المكتب"
          onSuccess={() => {
            setAsking(false);
            setEditable(true);
            setDone('');
          }}
          onClose={() => setAsking(false)}
        />
      )}
    </Panel>
  );
}

function LookPanels({ theme, onTheme }: Pick<SettingsProps, 'theme' | 'onTheme'>) {
  const [size, setSize] = useState<TextSize>(readTextSize);
  const [paper, setPaper] = useState<PaperSize>(loadPaper);
  return (
    <>
      <Panel title="المظهر" description="اختر المظهر المناسب لبيئة عملك.">
        <div className="choice-row">
          {(
            [
              ['dark', 'الوضع الداكن', Moon],
              ['light', 'الوضع الفاتح', Sun],
            ] as const
          ).map(([value, label, Icon]) => (
            <button
              key={value}
              type="button"
              className={`theme-choice theme-sample-${value}`}
              aria-pressed={theme === value}
              onClick={() => onTheme(value)}
            >
              <span className="theme-sample" aria-hidden>
                <Icon size={18} />
              </span>
              {label}
            </button>
          ))}
        </div>
      </Panel>
      <Panel title="حجم النص" description="يُحفظ لهذا الجهاز فقط، ولا يغيّر حجم المطبوعات.">
        <div className="choice-row">
          {textSizes.map((choice) => (
            <button
              key={choice.value}
              type="button"
              className="size-choice"
              aria-pressed={size === choice.value}
              onClick={() => {
                saveTextSize(choice.value);
                setSize(choice.value);
              }}
            >
              <span className="size-sample" style={{ fontSize: choice.sample }} aria-hidden>
                أ
              </span>
              {choice.label}
            </button>
          ))}
        </div>
      </Panel>
      <Panel title="الطباعة" description="يُحفظ لهذا الجهاز وطابعته فقط.">
        <SelectField
          label="ورق وصل القبض"
          value={paper}
          options={paperSizes}
          empty=""
          hint={paper === '80mm' ? PAPER_HINT_80MM : PAPER_HINT}
          onChange={(value) => {
            const choice = value as PaperSize;
            savePaper(choice);
            setPaper(choice);
          }}
        />
      </Panel>
    </>
  );
}

function CodePanel({ onLock, onDirty }: Pick<SettingsProps, 'onLock' | 'onDirty'>) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const { busy, error, setError, run, running } = useBusyAction();

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    if (!codeFormOk(next, confirmation)) {
      setError(CODE_FORM_MESSAGE);
      return;
    }
    void run(async () => {
      await backend.changePassword(current, next);
      onDirty(false);
      onLock('تم تغيير الرمز. سجّل الدخول بالرمز الجديد.');
    });
  };

  return (
    <Panel title="تغيير رمز المكتب" description="حروف أو أرقام أو رموز، من 4 إلى 15 محرفاً.">
      <form onSubmit={submit} noValidate>
        <div className="fields-grid">
          <SecretField label="الرمز الحالي" value={current} onChange={setCurrent} />
          <SecretField label="الرمز الجديد" value={next} onChange={setNext} autoComplete="new-password" />
          <SecretField label="تأكيد الرمز الجديد" value={confirmation} onChange={setConfirmation} autoComplete="new-password" />
        </div>
        {error && <Alert>{error}</Alert>}
        <div className="form-actions">
          <Button type="submit" tone="primary" busy={busy}>
            تغيير الرمز وإعادة الدخول
          </Button>
        </div>
      </form>
    </Panel>
  );
}

function SupportPanel() {
  const [version, setVersion] = useState(BUILT_VERSION);
  const [saved, setSaved] = useState('');
  const { busy, error, run } = useBusyAction();

  useEffect(() => {
    if (!inDesktop()) return;
    let live = true;
    const shell = (globalThis as { __QUARN__?: { invoke(c: string, a: Record<string, unknown>): Promise<unknown> } }).__QUARN__;
    shell?.invoke('plugin:app|version', {}).then(
      (answer) => live && typeof answer === 'string' && setVersion(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const exportFile = () =>
    run(async () => {
      setSaved('');
      const answer = await backend.diagnosticsExport();
      if (answer) setSaved(`حُفظ ملف الدعم \u2068${baseName(answer.path)}\u2069.`);
    });

  return (
    <Panel title="الدعم">
      <div className="support-row">
        <p>
          يضم ملف الدعم سجلات عمل البرنامج وملخصاً تقنياً عن هذا الجهاز (الإصدار والتواريخ وأعداد السجلات) لإرساله إلى دعم QUARN، دون أسماء أو
          هواتف أو أسعار أو كلمات مرور.
        </p>
        <Button onClick={() => void exportFile()} busy={busy}>
          <FileArchive size={16} aria-hidden />
          حفظ ملف للدعم
        </Button>
      </div>
      {saved && (
        <p className="form-success" role="status">
          {saved}
        </p>
      )}
      {error && <Alert>{error}</Alert>}
      <p className="version-line">
        الإصدار <LtrText>{version}</LtrText>
      </p>
    </Panel>
  );
}

export default function Settings({ office, theme, onTheme, onSaved, onDataChanged, onLock, notify, onDirty, focusOn }: SettingsProps) {
  useEffect(() => {
    if (!focusOn) return;
    const frame = requestAnimationFrame(() => {
      const key = focusOn === 'backup' ? 'backup-now' : office.phone.trim() !== '' ? 'office-address' : 'office-phone';
      const target = document.querySelector<HTMLElement>(`[data-focus-key="${key}"]`);
      target?.scrollIntoView?.({ block: 'center' });
      target?.focus();
    });
    return () => cancelAnimationFrame(frame);
    // The office's phone decides only at the moment of arrival.
  }, [focusOn]);

  return (
    <>
      <PageTitle title="الإعدادات" description="بيانات المكتب ومظهر البرنامج وأمان الدخول." />
      <div className="settings-layout">
        <OfficePanel office={office} onSaved={onSaved} onDirty={onDirty} />
        <LookPanels theme={theme} onTheme={onTheme} />
        <CodePanel onLock={onLock} onDirty={onDirty} />
        <QuickPinSection />
        <AutoLockSetting notify={notify} />
        <BackupSection
          notify={notify}
          onRestored={(message) => {
            onDataChanged();
            onLock(message);
          }}
        />
        <RulesPanel />
        <SupportPanel />
      </div>
    </>
  );
}
