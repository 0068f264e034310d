// @vitest-environment jsdom
// The workspace's guards around unsaved edits: leaving a page, locking and closing the
// window. A stand-in Settings page reports unsaved edits the way the real pages do.
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../testing/fakeCore';
import { startPages } from '../testing/harness';

vi.mock('../../lib/backend', async (importOriginal) =>
  (await import('../testing/mockBackend')).mockedBackend(importOriginal as never),
);
vi.mock('../pages/Settings', () => ({
  default: ({ onDirty }: { onDirty: (dirty: boolean) => void }) => (
    <div>
      <h1>الإعدادات</h1>
      <button type="button" onClick={() => onDirty(true)}>
        اكتب
      </button>
      <button type="button" onClick={() => onDirty(false)}>
        احفظ
      </button>
    </div>
  ),
}));

type Bridge = { invoke: ReturnType<typeof vi.fn>; listen: (event: string, handler: () => void) => Promise<() => void> };
let closeHandler: (() => void) | null = null;
let bridge: Bridge;

beforeEach(() => {
  window.scrollTo = () => undefined;
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
  closeHandler = null;
  bridge = {
    invoke: vi.fn(() => Promise.resolve(null)),
    listen: (event, handler) => {
      if (event === 'quarn://close-requested') closeHandler = handler;
      return Promise.resolve(() => {
        closeHandler = null;
      });
    },
  };
  (globalThis as { __QUARN__?: Bridge }).__QUARN__ = bridge;
});
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARN__?: Bridge }).__QUARN__;
  localStorage.clear();
});

async function editSettings() {
  const core = new FakeCore({ rulesVersion: 2 });
  await startPages(core);
  fireEvent.change(await screen.findByLabelText(/رمز المكتب/), { target: { value: '1234' } });
  fireEvent.click(screen.getByRole('button', { name: /الدخول إلى البرنامج/ }));
  await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
  fireEvent.click(screen.getByRole('button', { name: /الإعدادات/ }));
  fireEvent.click(await screen.findByRole('button', { name: 'اكتب' }));
  return core;
}

const destroyed = () => bridge.invoke.mock.calls.some(([command]) => command === 'plugin:window|destroy');

describe('unsaved edits', () => {
  it('ask before leaving the page; staying keeps it, leaving switches', async () => {
    await editSettings();
    fireEvent.click(screen.getByRole('button', { name: /دليل العقارات/ }));
    let question = await screen.findByRole('dialog', { name: 'تغييرات غير محفوظة' });
    expect(question.textContent).toContain('عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.');
    fireEvent.click(within(question).getByRole('button', { name: 'متابعة التعديل' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('heading', { name: 'الإعدادات' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    question = await screen.findByRole('dialog', { name: 'تغييرات غير محفوظة' });
    fireEvent.click(within(question).getByRole('button', { name: 'مغادرة دون حفظ' }));
    await screen.findByRole('heading', { name: 'الأرشيف', level: 1 });
  });

  it('go to the waiting page once the page saved', async () => {
    await editSettings();
    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    await screen.findByRole('dialog', { name: 'تغييرات غير محفوظة' });
    fireEvent.click(screen.getByRole('button', { name: 'احفظ' }));
    await screen.findByRole('heading', { name: 'الأرشيف', level: 1 });
  });

  it('ask before locking, and lock without saving on request', async () => {
    const core = await editSettings();
    fireEvent.click(screen.getByRole('button', { name: 'قفل البرنامج' }));
    const question = await screen.findByRole('dialog', { name: 'تغييرات غير محفوظة' });
    expect(question.textContent).toContain('عند القفل ستفقد التعديلات التي لم تحفظها بعد.');
    fireEvent.click(within(question).getByRole('button', { name: 'قفل دون حفظ' }));
    await screen.findByRole('heading', { name: 'أهلاً بعودتك إلى مكتبك' });
    await waitFor(() => expect(core.unlocked).toBe(false));
  });

  it('keep the window open on a close request until the office chooses to close', async () => {
    await editSettings();
    await waitFor(() => expect(closeHandler).not.toBeNull());
    closeHandler!();
    const question = await screen.findByRole('dialog', { name: 'تغييرات غير محفوظة' });
    expect(question.textContent).toContain('عند إغلاق البرنامج ستفقد التعديلات التي لم تحفظها بعد.');
    expect(destroyed()).toBe(false);
    fireEvent.click(within(question).getByRole('button', { name: 'إغلاق البرنامج دون حفظ' }));
    await waitFor(() => expect(destroyed()).toBe(true));
  });

  it('let the window close at once with nothing unsaved, and set its title', async () => {
    await editSettings();
    fireEvent.click(screen.getByRole('button', { name: 'احفظ' }));
    await waitFor(() => expect(closeHandler).not.toBeNull());
    closeHandler!();
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(destroyed()).toBe(true));
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:window|set_title', { label: 'main', value: 'QUARN | الإعدادات' });
  });
});
