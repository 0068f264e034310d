// @vitest-environment jsdom
// The add page and its draft over a store the test steers: the choice on arrival, the
// debounced writes and their late answers, refused writes, the page-hide and close
// writes, and clearing the draft after the save.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySpecifications } from '../../lib';
import type { FakeCore } from '../testing/fakeCore';
import { pageFiles } from '../testing/harness';
import { attachedNames, fillRequired, input, plain, save, signedInPage, type } from '../testing/propertyForm';
import { closeWindow } from '../desktop';
import type { PropertyDraft } from './property/formModel';
import NewProperty from './NewProperty';

vi.mock('../../lib/backend', async (importOriginal) =>
  (await import('../testing/mockBackend')).mockedBackend(importOriginal as never),
);

// The store the page uses: every operation answers through `next`, which a test may
// replace to hold or refuse it.
type Operation = 'read' | 'write' | 'clear' | 'complete';
const store = vi.hoisted(() => {
  const state = {
    record: null as unknown,
    calls: [] as { op: string; draft?: unknown }[],
    next: {} as Partial<Record<string, () => Promise<void>>>,
  };
  const run = async (op: string, apply: () => unknown, draft?: unknown) => {
    state.calls.push({ op, draft });
    const answer = state.next[op];
    delete state.next[op];
    if (answer) await answer();
    return apply();
  };
  return {
    state,
    read: () => run('read', () => state.record),
    write: (draft: unknown) => run('write', () => void (state.record = draft), draft),
    clear: () => run('clear', () => void (state.record = null)),
    complete: () => run('complete', () => void (state.record = null)),
  };
});
vi.mock('./property/draftStore', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  propertyDraftStore: store,
}));

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}
const hold = (op: Operation) => {
  const d = deferred();
  store.state.next[op] = () => d.promise;
  return d;
};
const refuse = (op: Operation, message: string) => (store.state.next[op] = () => Promise.reject(new Error(message)));
const writes = () => store.state.calls.filter((c) => c.op === 'write').map((c) => c.draft as PropertyDraft);

const savedDraft = (): PropertyDraft => ({
  version: 1,
  spec: { ...emptySpecifications(), district: 'الكرادة', areaSqm: '250' },
  type: 'sale',
  period: 'monthly',
  marketStatus: 'available',
  years: '',
  rawCounts: { areaSqm: '250 م²' },
  price: '',
  floor: '',
  rate: '',
  name: '',
  phone: '',
  pictures: [
    { name: 'واجهة.jpg', kind: 'image', blob: new File(['a'], 'واجهة.jpg', { type: 'image/jpeg' }) },
    { name: 'صالة.jpg', kind: 'image', blob: new File(['b'], 'صالة.jpg', { type: 'image/jpeg' }) },
  ],
  documents: [],
  updatedAt: '2026-12-16T05:00:00.000Z',
});

let core: FakeCore;
beforeEach(async () => {
  store.state.record = null;
  store.state.calls = [];
  store.state.next = {};
  core = await signedInPage();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  pageFiles.clear();
  delete (globalThis as { __QUARN__?: unknown }).__QUARN__;
});

function renderPage() {
  const props = { onDone: vi.fn(), onCancel: vi.fn(), onDirty: vi.fn() };
  render(<NewProperty {...props} />);
  return props;
}

const status = () => plain(document.querySelector('.form-actions [role=status]')?.textContent);
const pageAlert = () => plain(document.querySelector('.alert')?.textContent);
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const quiet = () => act(() => vi.advanceTimersByTimeAsync(350));

describe('the draft while typing', () => {
  beforeEach(() => vi.useFakeTimers());

  it('starts empty with nothing stored and writes the later of two quick changes once', async () => {
    renderPage();
    await settle();
    expect(input(/^الحي \/ المنطقة/).value).toBe('');
    expect(status()).toBe('تُحفظ المسودة تلقائياً على هذا الجهاز.');
    await quiet();
    expect(writes()).toEqual([]);
    type(/^الحي \/ المنطقة/, 'الكر');
    await act(() => vi.advanceTimersByTimeAsync(200));
    type(/^الحي \/ المنطقة/, 'الكرادة');
    expect(status()).toBe('جارٍ حفظ المسودة…');
    await act(() => vi.advanceTimersByTimeAsync(349));
    expect(writes()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(writes().map((d) => d.spec.district)).toEqual(['الكرادة']);
    expect(status()).toBe('حُفظت المسودة على هذا الجهاز');
  });

  it('lets a late write neither report success nor replace the newer draft', async () => {
    renderPage();
    await settle();
    const first = hold('write');
    type(/^الحي \/ المنطقة/, 'أ');
    await quiet();
    type(/^الحي \/ المنطقة/, 'ب');
    first.resolve();
    await settle();
    expect(status()).toBe('جارٍ حفظ المسودة…');
    // A late failure keeps quiet as well, and the newer draft is the one written next.
    const second = hold('write');
    type(/^الحي \/ المنطقة/, 'ج');
    await quiet();
    type(/^الحي \/ المنطقة/, 'د');
    second.reject(new Error('تعذر الحفظ'));
    await settle();
    expect(pageAlert()).toBe('');
    await quiet();
    expect(writes().map((d) => d.spec.district)).toEqual(['أ', 'ج', 'د']);
    expect(status()).toBe('حُفظت المسودة على هذا الجهاز');
  });

  it('shows a refused write with its cause and writes the same draft again on request', async () => {
    renderPage();
    await settle();
    refuse('write', 'المساحة المتاحة غير كافية');
    type(/^الحي \/ المنطقة/, 'الكرادة');
    await quiet();
    expect(pageAlert()).toBe('لم تُحفظ المسودة. تأكد من مساحة الجهاز ثم أعد المحاولة. المساحة المتاحة غير كافية' + 'إعادة حفظ المسودة');
    expect(status()).toBe('تُحفظ المسودة تلقائياً على هذا الجهاز.');
    fireEvent.click(screen.getByRole('button', { name: 'إعادة حفظ المسودة' }));
    await settle();
    expect(writes().map((d) => d.spec.district)).toEqual(['الكرادة', 'الكرادة']);
    expect(document.querySelector('.alert')).toBeNull();
    expect(status()).toBe('حُفظت المسودة على هذا الجهاز');
  });

  it.each([
    [0, 350],
    [1000, 4000],
    [3000, 5000],
  ])('after a write that took %i ms, waits %i ms of quiet typing before the next', async (took, wait) => {
    renderPage();
    await settle();
    const first = hold('write');
    type(/^الحي \/ المنطقة/, 'أ');
    await quiet();
    await act(() => vi.advanceTimersByTimeAsync(took));
    first.resolve();
    await settle();
    type(/^الحي \/ المنطقة/, 'ب');
    await act(() => vi.advanceTimersByTimeAsync(wait - 1));
    expect(writes().map((d) => d.spec.district)).toEqual(['أ']);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(writes().map((d) => d.spec.district)).toEqual(['أ', 'ب']);
  });

  it('writes at once on page hide after a slow write, and a quick write brings the short wait back', async () => {
    renderPage();
    await settle();
    const first = hold('write');
    type(/^الحي \/ المنطقة/, 'أ');
    await quiet();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    first.resolve();
    await settle();
    type(/^الحي \/ المنطقة/, 'ب');
    window.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(writes().map((d) => d.spec.district)).toEqual(['أ', 'ب']);
    type(/^الحي \/ المنطقة/, 'ج');
    await quiet();
    expect(writes().map((d) => d.spec.district)).toEqual(['أ', 'ب', 'ج']);
    expect(status()).toBe('حُفظت المسودة على هذا الجهاز');
  });

  it('writes the pending draft at once when the page is hidden or left', async () => {
    renderPage();
    await settle();
    type(/^الحي \/ المنطقة/, 'زيونة');
    window.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(writes().map((d) => d.spec.district)).toEqual(['زيونة']);
    type(/^الحي \/ المنطقة/, 'زيونة الجديدة');
    cleanup();
    await settle();
    expect(writes().map((d) => d.spec.district)).toEqual(['زيونة', 'زيونة الجديدة']);
  });
});

describe('closing the window while typing', () => {
  it('destroys the window only after the last change was written', async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    (globalThis as { __QUARN__?: unknown }).__QUARN__ = { invoke };
    renderPage();
    await screen.findByLabelText(/^الحي \/ المنطقة/);
    const write = hold('write');
    type(/^المساحة/, '250 م²');
    const closing = closeWindow();
    await waitFor(() => expect(writes()).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(invoke).not.toHaveBeenCalledWith('plugin:window|destroy', { label: 'main' });
    write.resolve();
    await closing;
    expect(invoke).toHaveBeenCalledWith('plugin:window|destroy', { label: 'main' });
    expect((store.state.record as PropertyDraft).rawCounts).toEqual({ areaSqm: '250 م²' });
  });
});

describe('a draft found on arrival', () => {
  it('is continued with its typed texts and photos', async () => {
    store.state.record = savedDraft();
    const { onDirty } = renderPage();
    await screen.findByRole('heading', { name: 'لديك مسودة عقار غير مكتملة' });
    expect(screen.getByText('آخر حفظ: 16/12/2026 8:00 ص')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'استكمال المسودة' }));
    expect(onDirty).toHaveBeenCalledWith(true);
    expect(input(/^المساحة/).value).toBe('250 م²');
    expect(input(/^الحي \/ المنطقة/).value).toBe('الكرادة');
    expect(attachedNames()).toEqual(['واجهة.jpg', 'صالة.jpg']);
  });

  it('is deleted for an empty form, or kept with the failure shown', async () => {
    store.state.record = savedDraft();
    const { onCancel } = renderPage();
    await screen.findByRole('heading', { name: 'لديك مسودة عقار غير مكتملة' });
    refuse('clear', 'تعذر حذف المسودة.');
    fireEvent.click(screen.getByRole('button', { name: 'حذف المسودة وبدء جديد' }));
    await screen.findByText('تعذر حذف المسودة.');
    fireEvent.click(screen.getByRole('button', { name: 'حذف المسودة وبدء جديد' }));
    // The page title stays up throughout; the empty form is what shows the draft went.
    await screen.findByLabelText(/^المساحة/);
    expect(store.state.record).toBeNull();
    expect(input(/^المساحة/).value).toBe('');
    expect(attachedNames()).toEqual([]);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('that cannot be read offers only to try again', async () => {
    refuse('read', 'تعذر قراءة المسودة. احتفظ بها وأعد المحاولة.');
    renderPage();
    await screen.findByText('تعذر قراءة المسودة. احتفظ بها وأعد المحاولة.');
    expect(screen.queryByRole('button', { name: 'حذف المسودة وبدء جديد' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'إعادة المحاولة' }));
    await screen.findByLabelText(/^المساحة/);
  });
});

describe('after the save', () => {
  it('removes the draft and reports the saved property', async () => {
    const { onDone } = renderPage();
    await screen.findByLabelText(/^المساحة/);
    fillRequired();
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalledWith({ id: core.properties[0].id, version: 1 }));
    expect(store.state.calls.at(-1)!.op).toBe('complete');
    expect(store.state.record).toBeNull();
  });

  it('says so when the draft could not be removed, and goes back with the saved property', async () => {
    const { onDone, onDirty } = renderPage();
    await screen.findByLabelText(/^المساحة/);
    fillRequired();
    refuse('complete', 'storage refused');
    save();
    await screen.findByText('تم حفظ العقار، لكن تعذر حذف المسودة القديمة. ارجع للدليل ولا تحفظها مرة أخرى.');
    expect(onDirty).toHaveBeenLastCalledWith(false);
    expect(onDone).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'الرجوع للدليل' }));
    expect(onDone).toHaveBeenCalledWith({ id: core.properties[0].id, version: 1 });
  });
});
