// @vitest-environment jsdom
// The settings page over the in-memory core: the wording tables of the backup panel,
// the office profile with its grant, the office code and quick PIN forms, the support
// file row, and the backup panel's save and restore with their refusals.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatDateTime } from '../../../lib';
import { FakeCore } from '../../testing/fakeCore';
import { newPageLife } from '../../testing/harness';
import { BackupSection } from './BackupSection';
import { BACKUPS_CHANGED } from '../../notifications/backupsChanged';
import Settings, { CODE_FORM_MESSAGE, PAPER_HINT, PAPER_HINT_80MM, codeFormOk } from './Settings';
import {
  NO_MANUAL_BACKUP,
  RESTORE_DISK_LOW,
  SAVE_DISK_LOW,
  autoBackupLine,
  backupKindLabel,
  baseName,
  codeLength,
  inspectedSummary,
  manualBackupLine,
  photosNote,
  restoredMessage,
  sizeText,
  type InspectedBackup,
} from './backupText';

vi.mock('../../../lib/backend', async (importOriginal) =>
  (await import('../../testing/mockBackend')).mockedBackend(importOriginal as never),
);

const AT = '2025-03-01T09:00:00.000Z';
const EARLIER = '2025-02-28T21:00:00.000Z';
const file = (fileName: string, modified = AT, bytes = 2621440) => ({ fileName, path: `/b/${fileName}`, modified, bytes });
const inspected = (fileName: string, contents: InspectedBackup['contents']): InspectedBackup => ({ ...file(fileName), contents });
const refused = (code: string, message: string) => ({ code, message });

describe('backup wording', () => {
  it.each([
    ['no lastManualOk key', {}, null],
    ['lastManualOk null', { lastManualOk: null }, { none: true, text: NO_MANUAL_BACKUP }],
    ['a manual backup', { lastManualOk: AT }, { none: false, text: `آخر نسخة يدوية: ${formatDateTime(AT)}` }],
  ])('manual line: %s', (_name, status, expected) => {
    expect(manualBackupLine(status)).toEqual(expected);
  });

  it.each([
    ['nothing known', {}, undefined, null],
    ['failure without a sound backup', { autoError: { at: AT, message: 'القرص ممتلئ.' } }, undefined,
      { alert: true, text: `تعذّر إنشاء النسخة التلقائية (${formatDateTime(AT)}): القرص ممتلئ.` }],
    ['failure after a sound backup', { autoError: { at: AT, message: 'القرص ممتلئ.' }, lastAutoOk: EARLIER }, file('a.quarnbak'),
      { alert: true, text: `تعذّر إنشاء النسخة التلقائية (${formatDateTime(AT)}): القرص ممتلئ. آخر نسخة تلقائية ناجحة: ${formatDateTime(EARLIER)}.` }],
    ['sound backup and a listed one', { lastAutoOk: EARLIER }, file('a.quarnbak'),
      { alert: false, text: `آخر نسخة تلقائية: ${formatDateTime(EARLIER)} · آخر نسخة على هذا الجهاز: ${formatDateTime(AT)}` }],
    ['only a listed one', {}, file('a.quarnbak'), { alert: false, text: `آخر نسخة على هذا الجهاز: ${formatDateTime(AT)}` }],
  ])('automatic line: %s', (_name, status, newest, expected) => {
    expect(autoBackupLine(status, newest)).toEqual(expected);
  });

  it.each([
    ['auto-2025-03-01.quarnbak', 'نسخة تلقائية'],
    ['pre-restore-2025.quarnbak', 'قبل الاسترجاع'],
    ['quarn-backup-2025.quarnbak', 'نسخة محفوظة'],
    ['other.quarnbak', 'نسخة محفوظة'],
  ])('kind of %s', (name, label) => {
    expect(backupKindLabel(name)).toBe(label);
  });

  it.each([
    [2621440, '2.5 م.ب'],
    [0, '0.0 م.ب'],
    [1048575, '1.0 م.ب'],
    [1, 'أقل من 0.1 م.ب'],
    [52428, 'أقل من 0.1 م.ب'],
    [52429, '0.1 م.ب'],
  ])('size of %d bytes', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [[], false, `تم استرجاع النسخة الاحتياطية (${formatDateTime(AT)}). سجّل الدخول برمز المكتب لمتابعة العمل.`],
    [['m1'], false, `تم استرجاع النسخة الاحتياطية (${formatDateTime(AT)}). لم يُسترجع ملف واحد مرفق لأنه لم يكن على هذا الجهاز؛ أعد إرفاقه من الصور الأصلية. سجّل الدخول برمز المكتب لمتابعة العمل.`],
    [['m1', 'm2', 'm3'], false, `تم استرجاع النسخة الاحتياطية (${formatDateTime(AT)}). لم تُسترجع 3 ملفات مرفقة لأنها لم تكن على هذا الجهاز؛ أعد إرفاقها من الصور الأصلية. سجّل الدخول برمز المكتب لمتابعة العمل.`],
    [[], true, `تم استرجاع النسخة الاحتياطية (${formatDateTime(AT)}). سجّل الدخول بالرمز السريع لمتابعة العمل.`],
  ])('restore message with %j missing, quick PIN %s', (missingMedia, pinSet, text) => {
    expect(restoredMessage({ createdAt: AT, missingMedia }, pinSet)).toBe(text);
  });

  it('restore message without a valid moment has no brackets', () => {
    expect(restoredMessage({ createdAt: 'soon', missingMedia: [] }, false)).toBe('تم استرجاع النسخة الاحتياطية. سجّل الدخول برمز المكتب لمتابعة العمل.');
  });

  it.each([
    ['with contents', inspected('quarn-backup-1.quarnbak', { createdAt: AT, properties: 3, clients: 0, deals: 1 }),
      { title: `نسخة ${formatDateTime(AT)}`, detail: '3 عقارات، لا طلبات، معاملة واحدة' }],
    ['manifest-less', inspected('x.quarnbak', null),
      { title: `ملف بتاريخ ${formatDateTime(AT)}`, detail: 'الحجم 2.5 م.ب. لا يذكر الملف ما يحتويه؛ تأكد أنه الملف الصحيح.' }],
    ['manifest-less without a date', { ...inspected('x.quarnbak', null), modified: '' },
      { title: 'ملف بلا تاريخ', detail: 'الحجم 2.5 م.ب. لا يذكر الملف ما يحتويه؛ تأكد أنه الملف الصحيح.' }],
    ['contents without a valid moment', inspected('x.quarnbak', { createdAt: 'x', properties: 1 }),
      { title: `ملف بتاريخ ${formatDateTime(AT)}`, detail: 'الحجم 2.5 م.ب. لا يذكر الملف ما يحتويه؛ تأكد أنه الملف الصحيح.' }],
  ])('summary %s', (_name, backup, expected) => {
    expect(inspectedSummary(backup)).toEqual(expected);
  });

  const NOTE_TAIL = ': يأخذها البرنامج من مجلده على هذا الجهاز. على جهاز آخر تعود البيانات بلا صور؛ للنقل استخدم نسخة محفوظة بالزر «حفظ نسخة احتياطية الآن».';
  it.each([
    ['auto- without externalMedia', inspected('auto-1.quarnbak', { createdAt: AT }), `هذه نسخة تلقائية لا تضم الصور والمستندات المرفقة${NOTE_TAIL}`],
    ['auto- without a manifest', inspected('auto-1.quarnbak', null), `هذه نسخة تلقائية لا تضم الصور والمستندات المرفقة${NOTE_TAIL}`],
    ['external 3', inspected('quarn-backup-1.quarnbak', { createdAt: AT, externalMedia: 3 }), `هذه نسخة تلقائية لا تضم الصور والمستندات المرفقة (3 ملفات)${NOTE_TAIL}`],
    ['external 0 on an auto- file', inspected('auto-1.quarnbak', { createdAt: AT, externalMedia: 0 }), null],
    ['a saved file without externalMedia', inspected('quarn-backup-1.quarnbak', { createdAt: AT }), null],
  ])('photos note: %s', (_name, backup, expected) => {
    expect(photosNote(backup)).toBe(expected);
  });

  it.each([
    ['C:\\Users\\office\\quarn-diagnostics-2025-03-01.zip', 'quarn-diagnostics-2025-03-01.zip'],
    ['/home/office/d.zip', 'd.zip'],
    ['/home/office/folder/', 'folder'],
    ['mixed/parts\\name.zip', 'name.zip'],
    ['plain.zip', 'plain.zip'],
    ['///', '///'],
  ])('base name of %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ['abc', 3, false],
    ['abcd', 4, true],
    ['Ab#9Ab#9Ab#9Ab#', 15, true],
    ['Ab#9Ab#9Ab#9Ab#9', 16, false],
    ['😀😀😀😀', 4, true],
    ['رمز١', 4, true],
  ])('code %s counts %d code points', (code, length, ok) => {
    expect(codeLength(code)).toBe(length);
    expect(codeFormOk(code, code)).toBe(ok);
  });

  it('a code that differs from its confirmation is refused', () => {
    expect(codeFormOk('abcd', 'abce')).toBe(false);
  });
});

// ---- the page over the fake core ----------------------------------------------------

let core: FakeCore;
let props: {
  onSaved: ReturnType<typeof vi.fn>;
  onLock: ReturnType<typeof vi.fn>;
  onDirty: ReturnType<typeof vi.fn>;
  onDataChanged: ReturnType<typeof vi.fn>;
  notify: ReturnType<typeof vi.fn>;
  onTheme: ReturnType<typeof vi.fn>;
};
let backups: ReturnType<typeof file>[];
let status: Record<string, unknown>;

beforeEach(async () => {
  localStorage.clear();
  core = new FakeCore();
  core.unlocked = true;
  core.office = { name: '', phone: '', address: '', footer: '', initialized: false };
  backups = [];
  status = { lastAutoOk: null, autoError: null, autoMissingMedia: 0, lastManualOk: null };
  core.handlers.office_save = (p) => {
    const office = p.office as typeof core.office;
    if (core.office.initialized && !core.grants.has('office')) throw refused('FORBIDDEN', 'أدخل رمز المكتب.');
    if (office.name.length > 120) throw refused('VALIDATION_ERROR', 'أحد حقول بيانات المكتب أطول من المسموح.');
    core.grants.delete('office');
    core.office = { ...office, initialized: true };
    return {};
  };
  core.handlers.password_change = (p) => {
    if (p.current !== core.code) throw refused('PASSWORD_INVALID', 'الرمز الحالي غير صحيح.');
    core.code = String(p.next);
    return {};
  };
  core.handlers.pin_set = (p) => {
    if (p.password !== core.code) throw refused('PASSWORD_INVALID', 'الرمز غير صحيح. أعد المحاولة.');
    core.pin = String(p.pin);
    return {};
  };
  core.handlers.pin_clear = () => {
    core.pin = null;
    return {};
  };
  core.handlers.backup_status = () => structuredClone(status);
  core.handlers.backup_list = () => structuredClone(backups);
  props = { onSaved: vi.fn(), onLock: vi.fn(), onDirty: vi.fn(), onDataChanged: vi.fn(), notify: vi.fn(), onTheme: vi.fn() };
  await newPageLife(core);
});

afterEach(() => cleanup());

function renderSettings(office = core.office) {
  return render(<Settings office={{ ...office }} theme="dark" focusOn={null} {...props} />);
}

// An element whose whole text is `text`, numbers isolated in elements of their own.
const wholeText = (text: string) => (_content: string, element: Element | null) =>
  element?.textContent === text && ![...element.children].some((child) => child.textContent === text);

async function restoreDialog(): Promise<HTMLElement> {
  const lead = await screen.findByText(/تحل بيانات النسخة محل كل بيانات البرنامج/);
  return lead.closest('dialog') as HTMLElement;
}

async function typeCode(code = '1234') {
  const dialog = await screen.findByRole('dialog');
  fireEvent.change(within(dialog).getByLabelText('رمز المكتب'), { target: { value: code } });
  fireEvent.click(within(dialog).getByRole('button', { name: 'متابعة' }));
}

describe('settings page', () => {
  it('shows the ten panels in order', async () => {
    renderSettings();
    await screen.findByText('الدخول السريع');
    const titles = [...document.querySelectorAll('.panel')].map((p) => p.querySelector('h2, h3')?.textContent);
    expect(titles).toEqual([
      'بيانات المكتب', 'المظهر', 'حجم النص', 'الطباعة', 'تغيير رمز المكتب', 'الدخول السريع', 'القفل التلقائي', 'النسخ الاحتياطي',
      'القواعد والإرشادات', 'الدعم',
    ]);
    expect(screen.getByText('1.0.20')).toBeTruthy();
  });

  it('saves a new profile without the code, then editing asks for it', async () => {
    renderSettings();
    const save = screen.getByRole('button', { name: 'حفظ بيانات المكتب' });
    fireEvent.click(save);
    expect(await screen.findByText('اكتب اسم المكتب.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('اسم المكتب'), { target: { value: 'م'.repeat(121) } });
    expect(props.onDirty).toHaveBeenLastCalledWith(true);
    fireEvent.click(save);
    expect(await screen.findByText('أحد حقول بيانات المكتب أطول من المسموح.')).toBeTruthy();
    expect((screen.getByLabelText('اسم المكتب') as HTMLInputElement).value).toHaveLength(121);
    fireEvent.change(screen.getByLabelText('رقم هاتف المكتب'), { target: { value: '0770' } });
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByText('أحد حقول بيانات المكتب أطول من المسموح.')).toBeNull());
    expect(core.commands().filter((c) => c === 'office_save')).toHaveLength(1);
    fireEvent.change(screen.getByLabelText('رقم هاتف المكتب'), { target: { value: '07701234567' } });
    fireEvent.change(screen.getByLabelText('اسم المكتب'), { target: { value: 'مكتب دجلة' } });
    fireEvent.click(save);
    expect(await screen.findByText('تم حفظ بيانات المكتب.')).toBeTruthy();
    expect(props.onSaved).toHaveBeenCalledWith(expect.objectContaining({ name: 'مكتب دجلة', initialized: true }));
    expect(props.onDirty).toHaveBeenLastCalledWith(false);
    expect((screen.getByLabelText('اسم المكتب') as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'تعديل بيانات المكتب' }));
    await typeCode();
    await waitFor(() => expect((screen.getByLabelText('اسم المكتب') as HTMLInputElement).disabled).toBe(false));
    expect(core.grants.has('office')).toBe(true);
  });

  it('checks the new code before sending and locks after a change', async () => {
    renderSettings();
    const submit = screen.getByRole('button', { name: 'تغيير الرمز وإعادة الدخول' });
    const fill = (current: string, next: string, confirmation = next) => {
      fireEvent.change(screen.getByLabelText('الرمز الحالي'), { target: { value: current } });
      fireEvent.change(screen.getByLabelText('الرمز الجديد'), { target: { value: next } });
      fireEvent.change(screen.getByLabelText('تأكيد الرمز الجديد'), { target: { value: confirmation } });
      fireEvent.click(submit);
    };
    fill('1234', 'abc');
    expect(await screen.findByText(CODE_FORM_MESSAGE)).toBeTruthy();
    fill('1234', 'abcd', 'abce');
    expect(await screen.findByText(CODE_FORM_MESSAGE)).toBeTruthy();
    expect(core.commands()).not.toContain('password_change');
    fill('9999', 'Ab#9Ab#9Ab#9Ab#');
    expect(await screen.findByText('الرمز الحالي غير صحيح.')).toBeTruthy();
    expect((screen.getByLabelText('الرمز الجديد') as HTMLInputElement).value).toBe('Ab#9Ab#9Ab#9Ab#');
    fill('1234', 'Ab#9Ab#9Ab#9Ab#');
    await waitFor(() => expect(props.onLock).toHaveBeenCalledWith('تم تغيير الرمز. سجّل الدخول بالرمز الجديد.'));
    expect(core.code).toBe('Ab#9Ab#9Ab#9Ab#');
  });

  it('sets and clears the quick PIN', async () => {
    renderSettings();
    fireEvent.click(await screen.findByRole('button', { name: 'تفعيل الدخول السريع' }));
    const save = screen.getByRole('button', { name: 'حفظ الرمز السريع' });
    const fill = (code: string, pin: string, confirmation = pin) => {
      fireEvent.change(screen.getByLabelText('رمز المكتب الحالي'), { target: { value: code } });
      fireEvent.change(screen.getByLabelText('الرمز السريع الجديد'), { target: { value: pin } });
      fireEvent.change(screen.getByLabelText('تأكيد الرمز السريع'), { target: { value: confirmation } });
      fireEvent.click(save);
    };
    expect(document.activeElement).toBe(screen.getByLabelText('رمز المكتب الحالي'));
    fill('1234', '1111');
    expect(await screen.findByText('اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).')).toBeTruthy();
    fill('1234', '2580', '2581');
    expect(await screen.findByText('الرمزان غير متطابقين. أعد كتابة الرمز السريع.')).toBeTruthy();
    expect(core.commands()).not.toContain('pin_set');
    fill('9999', '2580');
    expect(await screen.findByText('الرمز غير صحيح. أعد المحاولة.')).toBeTruthy();
    expect((screen.getByLabelText('رمز المكتب الحالي') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('الرمز السريع الجديد') as HTMLInputElement).value).toBe('2580');
    fill('1234', '2580');
    expect(await screen.findByText('فُعّل الدخول السريع. استخدمه في المرة القادمة عند الدخول.')).toBeTruthy();
    expect(core.pin).toBe('2580');
    fireEvent.click(screen.getByRole('button', { name: 'إيقاف الدخول السريع' }));
    expect(await screen.findByText('أُوقف الدخول السريع على هذا الجهاز.')).toBeTruthy();
    expect(core.pin).toBeNull();
  });

  it('keeps the paper choice and its hint', async () => {
    renderSettings();
    const paper = screen.getByLabelText('ورق وصل القبض');
    expect(screen.getByText(PAPER_HINT)).toBeTruthy();
    fireEvent.change(paper, { target: { value: '80mm' } });
    expect(screen.getByText(PAPER_HINT_80MM)).toBeTruthy();
    cleanup();
    renderSettings();
    expect((screen.getByLabelText('ورق وصل القبض') as HTMLSelectElement).value).toBe('80mm');
  });

  it('names the saved support file and says nothing on a cancel', async () => {
    const answers: unknown[] = [null, { saved: true, path: 'C:\\Users\\o\\quarn-diagnostics-2025-03-01.zip', bytes: 10 }];
    core.handlers.diagnostics_export = () => answers.shift();
    renderSettings();
    const button = screen.getByRole('button', { name: 'حفظ ملف للدعم' });
    fireEvent.click(button);
    await waitFor(() => expect(core.commands()).toContain('diagnostics_export'));
    expect(screen.queryByText(/حُفظ ملف الدعم/)).toBeNull();
    fireEvent.click(button);
    expect(await screen.findByText('حُفظ ملف الدعم \u2068quarn-diagnostics-2025-03-01.zip\u2069.')).toBeTruthy();
    core.refuseNext.set('diagnostics_export', [refused('STORAGE_ERROR', 'تعذر كتابة ملف التشخيص.')]);
    fireEvent.click(button);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'تعذر كتابة ملف التشخيص.');
  });

  it('focuses the backup button on arrival', async () => {
    render(<Settings office={{ ...core.office }} theme="dark" focusOn="backup" {...props} />);
    await waitFor(() => expect((document.activeElement as HTMLElement).dataset.focusKey).toBe('backup-now'));
  });
});

describe('backup panel', () => {
  const renderPanel = () => render(<BackupSection notify={props.notify} onRestored={props.onLock} />);

  it('keeps what a failed read had and offers a retry', async () => {
    backups = [file('a.quarnbak', EARLIER), file('auto-b.quarnbak', AT, 1048576)];
    renderPanel();
    const rows = await screen.findAllByRole('row');
    expect(rows.slice(1).map((r) => r.textContent)).toEqual([
      `${formatDateTime(AT)}نسخة تلقائية بلا صور · تبقى على هذا الجهاز1.0 م.باسترجاع`,
      `${formatDateTime(EARLIER)}نسخة محفوظة2.5 م.باسترجاع`,
    ]);
    expect(screen.getByText(NO_MANUAL_BACKUP).className).toBe('backup-manual-none');
    core.refuseNext.set('backup_list', [refused('STORAGE_ERROR', 'تعذر.')]);
    status = { ...status, lastManualOk: AT };
    fireEvent.click(screen.getByRole('button', { name: 'استرجاع من ملف' }));
    await typeCode();
    fireEvent.click(await screen.findByRole('button', { name: 'تراجع' }));
    cleanup();
    renderPanel();
    expect(await screen.findByText(/تعذرت قراءة النسخ الاحتياطية/)).toBeTruthy();
    expect(screen.getByText(wholeText(`آخر نسخة يدوية: ${formatDateTime(AT)}`))).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'إعادة المحاولة' }));
    await waitFor(() => expect(screen.queryByText(/تعذرت قراءة النسخ الاحتياطية/)).toBeNull());
    expect(screen.getAllByRole('row')).toHaveLength(3);
  });

  it('saves after the grant, toasts, announces and reads again; a full disk gets the save advice', async () => {
    core.handlers.backup_create = () => {
      backups.push(file('quarn-backup-2025-03-01.quarnbak'));
      return backups[backups.length - 1];
    };
    const announced = vi.fn();
    window.addEventListener(BACKUPS_CHANGED, announced);
    renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }));
    await typeCode();
    await waitFor(() => expect(props.notify).toHaveBeenCalledWith('حُفظت النسخة الاحتياطية \u2068quarn-backup-2025-03-01.quarnbak\u2069.'));
    expect(announced).toHaveBeenCalledTimes(1);
    expect(await screen.findAllByRole('row')).toHaveLength(2);
    window.removeEventListener(BACKUPS_CHANGED, announced);

    core.refuseNext.set('backup_create', [refused('DISK_SPACE_LOW', 'لا توجد مساحة.')]);
    fireEvent.click(screen.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }));
    await typeCode();
    const banner = await screen.findByText('لا توجد مساحة كافية على القرص');
    expect(banner.closest('[role="alert"]')?.textContent).toContain(SAVE_DISK_LOW);
    core.refuseNext.set('backup_create', [refused('BACKUP_FAT32_LIMIT', 'النسخة أكبر من حد القرص.')]);
    fireEvent.click(screen.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }));
    await typeCode();
    expect(await screen.findByText('النسخة أكبر من حد القرص.')).toBeTruthy();
    expect(screen.queryByText('لا توجد مساحة كافية على القرص')).toBeNull();
  });

  it('a wrong code or a closed grant dialog sends nothing', async () => {
    renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }));
    await typeCode('9999');
    expect(await screen.findByText('الرمز غير صحيح. لم يُفتح القسم.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(core.commands()).not.toContain('backup_create');
  });

  it('restores a picked file and hands over the message', async () => {
    const onRestored = vi.fn();
    const picks: unknown[] = [null, { ...inspected('auto-1.quarnbak', { createdAt: AT, properties: 2, clients: 1, deals: 0, externalMedia: 3 }) }];
    core.handlers.backup_inspect = (p) => {
      expect(p.path).toBe('');
      return picks.shift();
    };
    let release: () => void = () => undefined;
    core.holdUntil.set('backup_restore', new Promise<void>((r) => (release = r)));
    core.handlers.backup_restore = (p) => {
      expect(p.path).toBe('/b/auto-1.quarnbak');
      return { createdAt: AT, missingMedia: ['m1'] };
    };
    render(<BackupSection notify={props.notify} onRestored={onRestored} />);
    fireEvent.click(screen.getByRole('button', { name: 'استرجاع من ملف' }));
    await typeCode();
    const dialog = await restoreDialog();
    expect(within(dialog).getByText('اختر ملف النسخة الاحتياطية؛ يعرض البرنامج تاريخه وما فيه قبل الاسترجاع.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'اختيار الملف' }));
    await waitFor(() => expect(core.commands().filter((c) => c === 'backup_inspect')).toHaveLength(1));
    expect(within(dialog).queryByRole('button', { name: 'استرجاع هذه النسخة' })).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'اختيار الملف' }));
    expect(await within(dialog).findByText(wholeText(`نسخة ${formatDateTime(AT)}`))).toBeTruthy();
    expect(within(dialog).getByText('عقاران، طلب واحد، لا معاملات')).toBeTruthy();
    expect(within(dialog).getByText(/\(3 ملفات\)/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'استرجاع هذه النسخة' }));
    expect(await within(dialog).findByText('قد يستغرق ذلك دقيقة بسبب برنامج الحماية؛ لا تغلق البرنامج.')).toBeTruthy();
    // Busy: neither Escape nor the close button closes it.
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect((within(dialog).getByRole('button', { name: 'إغلاق النافذة' }) as HTMLButtonElement).disabled).toBe(true);
    expect(dialog.isConnected).toBe(true);
    await act(async () => release());
    await waitFor(() => expect(onRestored).toHaveBeenCalledWith(restoredMessage({ createdAt: AT, missingMedia: ['m1'] }, false)));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('restoring a listed backup reads it at once; a full disk gets the restore advice and keeps the dialog', async () => {
    backups = [file('quarn-backup-1.quarnbak')];
    core.handlers.backup_inspect = (p) => ({ ...file('quarn-backup-1.quarnbak'), path: p.path, contents: null });
    core.handlers.backup_restore = () => {
      throw refused('DISK_SPACE_LOW', 'لا توجد مساحة.');
    };
    const onRestored = vi.fn();
    render(<BackupSection notify={props.notify} onRestored={onRestored} />);
    fireEvent.click(await screen.findByRole('button', { name: `استرجاع نسخة ${formatDateTime(AT)}` }));
    await typeCode();
    const dialog = await restoreDialog();
    expect(await within(dialog).findByText(wholeText(`ملف بتاريخ ${formatDateTime(AT)}`))).toBeTruthy();
    expect(core.calls.find((c) => c.command === 'backup_inspect')?.payload.path).toBe('/b/quarn-backup-1.quarnbak');
    expect(within(dialog).queryByRole('button', { name: 'اختيار ملف آخر' })).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'استرجاع هذه النسخة' }));
    expect(await within(dialog).findByText(RESTORE_DISK_LOW)).toBeTruthy();
    expect(onRestored).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'تراجع' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.queryByText(RESTORE_DISK_LOW)).toBeNull();
  });

  it('names the quick PIN in the message when the restored data hold one for this computer', async () => {
    backups = [file('quarn-backup-1.quarnbak')];
    core.handlers.backup_inspect = (p) => ({ ...file('quarn-backup-1.quarnbak'), path: p.path, contents: null });
    core.handlers.backup_restore = () => {
      core.pin = '2580'; // the restored data's own quick PIN
      return { createdAt: AT, missingMedia: [] };
    };
    const onRestored = vi.fn();
    render(<BackupSection notify={props.notify} onRestored={onRestored} />);
    fireEvent.click(await screen.findByRole('button', { name: `استرجاع نسخة ${formatDateTime(AT)}` }));
    await typeCode();
    const dialog = await restoreDialog();
    fireEvent.click(await within(dialog).findByRole('button', { name: 'استرجاع هذه النسخة' }));
    await waitFor(() => expect(onRestored).toHaveBeenCalledWith(restoredMessage({ createdAt: AT, missingMedia: [] }, true)));
    expect(onRestored.mock.calls[0][0]).toContain('سجّل الدخول بالرمز السريع');
  });

  it('names the missing media of the last automatic backup', async () => {
    status = { ...status, autoMissingMedia: 3 };
    renderPanel();
    expect(await screen.findByText('ملفات مرفقة لم تعد على هذا الجهاز (3 ملفات)')).toBeTruthy();
  });
});
