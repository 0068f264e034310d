// @vitest-environment jsdom
// The bell over the in-memory core on fake timers: counting and popping up a due
// reminder once per computer, the pop-up's time on screen, the reminder actions, the
// backup reminder's source, and the update installer through a stand-in shell.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Dialog } from '../../controls';
import { FakeCore } from '../testing/fakeCore';
import { newPageLife } from '../testing/harness';
import { plain } from '../testing/propertyForm';
import { announceBackupsChanged } from './backupsChanged';
import { NotificationCenter } from './NotificationCenter';
import { UpdateInstaller } from './UpdateInstaller';
import { checkForUpdate } from './updates';

vi.mock('../../lib/backend', async (importOriginal) => (await import('../testing/mockBackend')).mockedBackend(importOriginal as never));

const TODAY = '2025-06-30';
let core: FakeCore;
let due: { clientId: string; name: string; phone: string; note: string; dueOn: string; due: boolean }[];

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2025-06-30T09:00:00+03:00'));
  localStorage.clear();
  core = new FakeCore();
  core.unlocked = true;
  due = [{ clientId: 'c1', name: 'سارة', phone: '07701234567', note: 'شقة في الكرادة', dueOn: TODAY, due: true }];
  core.handlers.reminders_list = () => ({ today: TODAY, reminders: due });
  core.handlers.reminder_done = () => {
    due = [];
    return {};
  };
  core.handlers.reminder_postpone = (p) => {
    due = [];
    return { reminder: { ...due[0], clientId: p.clientId, dueOn: '2025-07-03', due: false } };
  };
  await newPageLife(core);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (globalThis as { __QUARN__?: unknown }).__QUARN__;
});

const flush = async () => {
  for (let i = 0; i < 20; i++) await act(() => Promise.resolve());
};
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const bell = () => document.querySelector('.notify-bell') as HTMLButtonElement;
const popup = () => document.querySelector('.notify-popup');

async function center(props: { backupData?: boolean } = {}) {
  const view = render(<NotificationCenter backupData={props.backupData ?? false} />);
  await flush();
  return view;
}

describe('the notification centre', () => {
  it('counts a due reminder, pops it up after 1.2 s, empties the badge when opened and pops nothing after a restart', async () => {
    const first = await center();
    expect(bell().getAttribute('aria-label')).toBe('الإشعارات، إشعار واحد غير مقروء');
    expect(bell().textContent).toBe('1');
    await wait(1199);
    expect(popup()).toBeNull();
    await wait(1);
    expect(popup()!.getAttribute('aria-label')).toBe('إشعار جديد');
    expect(plain(popup()!.textContent)).toContain('متابعة طلب سارة');
    expect(plain(popup()!.textContent)).toContain('الموعد: اليوم · 07701234567');
    fireEvent.click(bell());
    expect(popup()).toBeNull();
    expect(bell().getAttribute('aria-label')).toBe('الإشعارات');
    expect(bell().textContent).toBe('');
    expect(document.activeElement?.textContent).toBe('الإشعارات');
    first.unmount();

    await center();
    await wait(5000);
    expect(popup()).toBeNull();
    expect(bell().getAttribute('aria-label')).toBe('الإشعارات');
  });

  it('pops up once even when never read, and keeps the pop-up while the pointer rests on it', async () => {
    const first = await center();
    await wait(1200);
    fireEvent.pointerEnter(popup()!);
    await wait(60_000);
    expect(popup()).not.toBeNull();
    fireEvent.pointerLeave(popup()!);
    await wait(19_999);
    expect(popup()).not.toBeNull();
    await wait(1);
    expect(popup()).toBeNull();
    expect(bell().textContent).toBe('1');
    first.unmount();
    await center();
    await wait(5000);
    expect(popup()).toBeNull();
    expect(bell().textContent).toBe('1');
  });

  it.each([
    ['nothing focused', () => document.body, () => document.body],
    ['a field of the page', () => screen.getByLabelText('بحث'), () => screen.getByLabelText('بحث')],
    ['the pop-up', () => within(popup() as HTMLElement).getByRole('button', { name: 'إغلاق الإشعار' }), bell],
  ])('hides the pop-up on Escape with the focus on %s', async (_, focused, after) => {
    render(
      <label>
        بحث
        <input />
      </label>,
    );
    await center();
    await wait(1200);
    expect(popup()).not.toBeNull();
    const target = focused();
    target.focus();
    fireEvent.keyDown(target, { key: 'Escape' });
    expect(popup()).toBeNull();
    expect(document.activeElement).toBe(after());
  });

  it('leaves the pop-up to an open dialog\'s Escape, which closes the dialog only', async () => {
    const onClose = vi.fn();
    render(
      <Dialog title="أرشفة العقار" onClose={onClose}>
        <input aria-label="سبب" />
      </Dialog>,
    );
    await center();
    await wait(1200);
    fireEvent.keyDown(screen.getByLabelText('سبب'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(popup()).not.toBeNull();
  });

  it('ends a reminder from the panel with its message', async () => {
    await center();
    fireEvent.click(bell());
    const panel = screen.getByRole('region', { name: 'الإشعارات' });
    fireEvent.click(within(panel).getByRole('button', { name: 'إنهاء التذكير' }));
    await flush();
    expect(panel.querySelector('[role=status]')!.textContent).toBe('أُنهي تذكير طلب سارة.');
    expect(document.activeElement?.textContent).toBe('الإشعارات');
    expect(plain(panel.textContent)).toContain('لا إشعارات.');
  });

  it('postpones a reminder from the pop-up by three days and gives the focus back to the bell', async () => {
    await center();
    await wait(1200);
    fireEvent.click(within(popup() as HTMLElement).getByRole('button', { name: 'تأجيل التذكير' }));
    const group = screen.getByRole('group', { name: 'تأجيل تذكير طلب سارة' });
    expect(within(group).getAllByRole('button').map((b) => b.textContent)).toEqual(['يوم واحد', '3 أيام', '7 أيام']);
    fireEvent.click(within(group).getByRole('button', { name: '3 أيام' }));
    await flush();
    expect(popup()).toBeNull();
    expect(document.activeElement).toBe(bell());
    expect(document.querySelector('.notify > [role=status]')!.textContent).toBe('أُجّل تذكير طلب سارة إلى 3/7/2025.');
    expect(core.calls.find((c) => c.command === 'reminder_postpone')!.payload).toMatchObject({ clientId: 'c1', days: 3 });
  });

  it('shows a refused reminder action under the actions', async () => {
    core.refusals.set('reminder_done', { code: 'NOT_FOUND', message: 'لم يعد هذا التذكير قائماً. حدّث القائمة.' });
    await center();
    fireEvent.click(bell());
    fireEvent.click(screen.getByRole('button', { name: 'إنهاء التذكير' }));
    await flush();
    expect(plain(document.querySelector('.reminder-notice [role=alert]')!.textContent)).toBe('لم يعد هذا التذكير قائماً. حدّث القائمة.');
  });

  it('asks the backup status only with office data, and again after a backup was announced', async () => {
    due = [];
    let lastManualOk: string | null = null;
    core.handlers.backup_status = () => ({ lastAutoOk: null, autoError: null, autoMissingMedia: 0, lastManualOk });
    const view = await center();
    expect(core.commands()).not.toContain('backup_status');
    view.rerender(<NotificationCenter backupData />);
    await flush();
    expect(bell().getAttribute('aria-label')).toBe('الإشعارات، إشعار واحد غير مقروء');
    expect(localStorage.getItem('quarn-backup-reminder-issued')).toBe(TODAY);
    lastManualOk = '2025-06-30T08:00:00+03:00';
    act(() => announceBackupsChanged());
    await flush();
    expect(bell().getAttribute('aria-label')).toBe('الإشعارات');
  });

  it('stays quiet when the reads fail', async () => {
    core.refusals.set('reminders_list', { code: 'SESSION_LOCKED', message: 'البرنامج مقفل. أدخل رمز المكتب.' });
    await center({ backupData: true });
    await wait(120_000);
    expect(bell().getAttribute('aria-label')).toBe('الإشعارات');
    expect(popup()).toBeNull();
  });
});

describe('updates', () => {
  function shell(install: () => Promise<unknown>) {
    let progress: ((message: unknown) => void) | null = null;
    const invoke = vi.fn(async (command: string) => (command === 'quarn_update_install' ? install() : { version: '1.0.21', notes: '' }));
    (globalThis as { __QUARN__?: unknown }).__QUARN__ = {
      invoke,
      listen: async (_event: string, handler: (message: unknown) => void) => {
        progress = handler;
        return () => (progress = null);
      },
    };
    return { invoke, send: (payload: unknown) => act(() => progress?.({ event: 'quarn-update-progress', id: 1, payload })) };
  }

  it('makes no check outside the desktop program', async () => {
    expect(await checkForUpdate()).toBeNull();
    const { invoke } = shell(async () => null);
    expect(await checkForUpdate()).toEqual({ version: '1.0.21', notes: '' });
    expect(invoke).toHaveBeenCalledWith('quarn_update_check', {});
  });

  it('shows an unknown progress as an indeterminate bar, and a known one in percent', async () => {
    const { send } = shell(() => new Promise(() => undefined));
    render(<UpdateInstaller />);
    fireEvent.click(screen.getByRole('button', { name: 'تحديث الآن' }));
    expect(screen.getByText('يُغلق البرنامج ويُعاد فتحه بعد التثبيت. احفظ أي عمل مفتوح أولاً.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'ابدأ التحديث' }));
    await flush();
    send({ done: 1000, total: null });
    const bar = screen.getByLabelText('تقدم تنزيل التحديث') as HTMLProgressElement;
    expect(bar.hasAttribute('value')).toBe(false);
    expect(screen.getByRole('status').textContent).toBe('جارٍ تنزيل التحديث…');
    send({ done: 500, total: 2000 });
    expect(screen.getByRole('status').textContent).toBe('جارٍ تنزيل التحديث… 25%');
    expect((screen.getByLabelText('تقدم تنزيل التحديث') as HTMLProgressElement).getAttribute('value')).toBe('25');
  });

  it.each([
    ['a refusal text as it comes', 'تعذر التحقق من التوقيع.', 'تعذر التحقق من التوقيع.'],
    ['any other failure with the fixed text', { code: 'X' }, 'تعذر تثبيت التحديث. أعد المحاولة لاحقاً.'],
  ])('shows %s and goes back to the button', async (_name, refusal, text) => {
    shell(() => Promise.reject(refusal));
    render(<UpdateInstaller />);
    fireEvent.click(screen.getByRole('button', { name: 'تحديث الآن' }));
    fireEvent.click(screen.getByRole('button', { name: 'ابدأ التحديث' }));
    await flush();
    expect(plain(screen.getByRole('alert').textContent)).toBe(text);
    expect(screen.getByRole('button', { name: 'تحديث الآن' })).toBeTruthy();
  });
});
