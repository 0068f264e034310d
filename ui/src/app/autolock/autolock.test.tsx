// @vitest-environment jsdom
// The automatic lock over the in-memory core, on fake timers: the warning and the lock
// at their times, what keeps the program open, the typed-dialog rule and the setting.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../testing/fakeCore';
import { newPageLife } from '../testing/harness';
import { plain } from '../testing/propertyForm';
import { AutoLockWatcher } from './AutoLockWatcher';
import { AutoLockSetting } from './AutoLockSetting';
import { announceAutoLockChanged, AUTOLOCK_CHANGED } from './events';
import { hasTypedDialogInput } from './typedDialogInput';

vi.mock('../../lib/backend', async (importOriginal) => (await import('../testing/mockBackend')).mockedBackend(importOriginal as never));

let core: FakeCore;
let minutes: number;
beforeEach(async () => {
  core = new FakeCore();
  core.unlocked = true;
  minutes = 5;
  core.handlers.autolock_get = () => ({ minutes });
  await newPageLife(core);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const seconds = (n: number) => act(() => vi.advanceTimersByTimeAsync(n * 1000));
const dialogTitle = () => plain(document.querySelector('dialog[open] h2')?.textContent) || null;

// Renders the watcher and lets the minutes' answer arrive before any time passes.
async function watch(props: { hold?: boolean; draftKept?: boolean } = {}) {
  const onLock = vi.fn();
  const view = render(<AutoLockWatcher hold={props.hold ?? false} draftKept={props.draftKept ?? false} onLock={onLock} />);
  for (let i = 0; i < 20; i++) await act(() => Promise.resolve());
  return { ...view, onLock };
}

describe('the automatic lock', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] }));

  it('warns at 4 min 30 s, keeps counting when the mouse moves, and locks at 5 min', async () => {
    const { onLock } = await watch();
    await seconds(269);
    expect(dialogTitle()).toBeNull();
    await seconds(1);
    expect(dialogTitle()).toBe('سيُقفل البرنامج بعد 30 ثانية');
    expect(document.querySelector('dialog[open] p')?.textContent).toBe('لم يُستخدم البرنامج منذ مدة، فيُقفل حمايةً لبيانات المكتب.');
    expect((document.querySelector('.autolock-meter span') as HTMLElement).style.inlineSize).toBe('100%');
    expect(document.activeElement?.textContent).toBe('متابعة العمل');
    fireEvent.pointerMove(window);
    fireEvent.keyDown(document.body, { key: 'a' });
    await seconds(20);
    expect(dialogTitle()).toBe('سيُقفل البرنامج بعد 10 ثوانٍ');
    expect(document.querySelector('dialog[open] [role=status]')?.textContent).toBe('سيُقفل البرنامج بعد 10 ثوانٍ.');
    expect(onLock).not.toHaveBeenCalled();
    await seconds(10);
    expect(onLock).toHaveBeenCalledWith('أُقفل البرنامج تلقائياً بعد 5 دقائق دون استخدام.');
  });

  it('starts over from "متابعة العمل" and from activity before the warning', async () => {
    const { onLock } = await watch();
    await seconds(200);
    fireEvent.mouseMove(window);
    await seconds(269);
    expect(dialogTitle()).toBeNull();
    await seconds(1);
    fireEvent.click(screen.getByRole('button', { name: 'متابعة العمل' }));
    expect(dialogTitle()).toBeNull();
    await seconds(299);
    expect(onLock).not.toHaveBeenCalled();
    await seconds(1);
    expect(onLock).toHaveBeenCalledTimes(1);
  });

  it('never locks while an edit is unsaved, and tells of the kept draft on the new-property form', async () => {
    const held = await watch({ hold: true });
    await seconds(900);
    expect(held.onLock).not.toHaveBeenCalled();
    expect(dialogTitle()).toBeNull();
    held.unmount();

    const draft = await watch({ draftKept: true });
    await seconds(271);
    expect(document.querySelector('dialog[open] p')?.textContent).toBe(
      'لم يُستخدم البرنامج منذ مدة، فيُقفل حمايةً لبيانات المكتب. تبقى مسودة العقار الجديد محفوظة على هذا الجهاز.',
    );
    await seconds(30);
    expect(draft.onLock).toHaveBeenCalled();
  });

  it('stops at once when the setting becomes 0, and starts over when it changes', async () => {
    const { onLock } = await watch();
    await seconds(280);
    expect(dialogTitle()).not.toBeNull();
    act(() => announceAutoLockChanged(0));
    expect(dialogTitle()).toBeNull();
    await seconds(3600);
    expect(onLock).not.toHaveBeenCalled();
    act(() => globalThis.dispatchEvent(new CustomEvent(AUTOLOCK_CHANGED, { detail: 10 })));
    await seconds(599);
    expect(onLock).not.toHaveBeenCalled();
    await seconds(1);
    expect(onLock).toHaveBeenCalledWith('أُقفل البرنامج تلقائياً بعد 10 دقائق دون استخدام.');
  });

  it('is off when the minutes cannot be read', async () => {
    core.refusals.set('autolock_get', { code: 'SESSION_LOCKED', message: 'البرنامج مقفل. أدخل رمز المكتب.' });
    const { onLock } = await watch();
    await seconds(3600);
    expect(onLock).not.toHaveBeenCalled();
  });

  it('holds while a dialog keeps a typed note, and not for a typed code only', async () => {
    const { onLock } = await watch();
    const dialog = document.createElement('dialog');
    dialog.setAttribute('open', '');
    dialog.innerHTML = '<form><input type="password" value="1234"><textarea></textarea></form>';
    document.body.append(dialog);
    dialog.querySelector('textarea')!.value = 'اتصل بالمالك';
    await seconds(600);
    expect(onLock).not.toHaveBeenCalled();
    dialog.querySelector('textarea')!.value = '';
    await seconds(300);
    expect(onLock).toHaveBeenCalled();
  });
});

describe('hasTypedDialogInput', () => {
  const cases: [string, string, boolean][] = [
    ['a typed note', '<dialog open><form><textarea>ملاحظة</textarea></form></dialog>', true],
    ['a typed text field', '<dialog open><form><input value="أبو علي"></form></dialog>', true],
    ['a typed search field', '<dialog open><form><input type="search" value="كرادة"></form></dialog>', true],
    ['only a password', '<dialog open><form><input type="password" value="1234"></form></dialog>', false],
    ['a shown code (text with a password autocomplete)', '<dialog open><form><input type="text" autocomplete="current-password" value="1234"></form></dialog>', false],
    ['blank text', '<dialog open><form><input value="   "><textarea> </textarea></form></dialog>', false],
    ['ticks and a range', '<dialog open><form><input type="checkbox" value="on"><input type="range" value="5"></form></dialog>', false],
    ['a typed field outside any form', '<dialog open><input value="نص"></dialog>', false],
    ['a closed dialog', '<dialog><form><textarea>ملاحظة</textarea></form></dialog>', false],
  ];
  it.each(cases)('%s: %s', (_name, html, expected) => {
    document.body.innerHTML = html;
    expect(hasTypedDialogInput()).toBe(expected);
  });
});

describe('the automatic-lock setting', () => {
  function setting() {
    const notify = vi.fn();
    render(<AutoLockSetting notify={notify} />);
    return notify;
  }
  const select = () => screen.getByLabelText('قفل البرنامج') as HTMLSelectElement;

  it('shows nothing until the minutes are known, then the five choices', async () => {
    let release!: () => void;
    core.holdUntil.set('autolock_get', new Promise<void>((r) => (release = r)));
    setting();
    expect(screen.queryByLabelText('قفل البرنامج')).toBeNull();
    release();
    await waitFor(() => expect(select().value).toBe('5'));
    expect([...select().options].map((o) => o.textContent)).toEqual(['دون قفل تلقائي', 'بعد 5 دقائق', 'بعد 10 دقائق', 'بعد 15 دقيقة', 'بعد 30 دقيقة']);
  });

  it.each([
    ['5', 'فُعّل القفل التلقائي بعد 5 دقائق دون استخدام.'],
    ['0', 'أُوقف القفل التلقائي على هذا الجهاز.'],
  ])('stores %s minutes, tells the watcher and says %s', async (choice, toast) => {
    minutes = 15;
    core.handlers.autolock_set = (p) => ({ minutes: p.minutes });
    const heard = vi.fn();
    globalThis.addEventListener(AUTOLOCK_CHANGED, (e) => heard((e as CustomEvent).detail), { once: true });
    const notify = setting();
    await waitFor(() => expect(select().value).toBe('15'));
    fireEvent.change(select(), { target: { value: choice } });
    await waitFor(() => expect(notify).toHaveBeenCalledWith(toast));
    expect(heard).toHaveBeenCalledWith(Number(choice));
  });

  it('shows only the latest of two quick changes when the first answer arrives last', async () => {
    let first!: () => void;
    const firstHeld = new Promise<void>((r) => (first = r));
    let calls = 0;
    core.handlers.autolock_set = async () => {
      calls += 1;
      if (calls === 1) await firstHeld;
      return {};
    };
    const notify = setting();
    await waitFor(() => expect(select().value).toBe('5'));
    fireEvent.change(select(), { target: { value: '10' } });
    fireEvent.change(select(), { target: { value: '30' } });
    await waitFor(() => expect(notify).toHaveBeenCalledWith('فُعّل القفل التلقائي بعد 30 دقيقة دون استخدام.'));
    first();
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(notify).toHaveBeenCalledTimes(1);
    expect(select().value).toBe('30');
  });

  it('puts the old value back with the message when a change is refused', async () => {
    core.refusals.set('autolock_set', { code: 'VALIDATION_ERROR', message: 'اختر مدة من القائمة.' });
    const notify = setting();
    await waitFor(() => expect(select().value).toBe('5'));
    fireEvent.change(select(), { target: { value: '10' } });
    expect(select().value).toBe('10');
    await waitFor(() => expect(plain(screen.getByRole('alert').textContent)).toBe('اختر مدة من القائمة.'));
    expect(select().value).toBe('5');
    expect(notify).not.toHaveBeenCalled();
  });
});
