// @vitest-environment jsdom
// The office's first journey through the pages over an in-memory core: sign-in, the
// rules, the directory with its pages, filters and sorts, archiving with undo, the
// permanent delete and locking.
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore, makeProperty } from './testing/fakeCore';
import { startPages } from './testing/harness';

vi.mock('../lib/backend', async (importOriginal) =>
  (await import('./testing/mockBackend')).mockedBackend(importOriginal as never),
);
// A page that fails to render, for the page error boundary.
vi.mock('./pages/Clients', () => ({
  default: () => {
    throw new Error('broken page');
  },
}));

beforeEach(() => {
  window.scrollTo = () => undefined;
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  vi.useRealTimers();
});

async function signIn(code: string) {
  const field = await screen.findByLabelText(/رمز المكتب/);
  fireEvent.change(field, { target: { value: code } });
  fireEvent.click(screen.getByRole('button', { name: /الدخول إلى البرنامج/ }));
}

async function acceptRules() {
  fireEvent.click(await screen.findByRole('button', { name: /موافق، ابدأ/ }));
}

async function openDirectory(core: FakeCore) {
  await startPages(core);
  await signIn('1234');
  if (core.rulesVersion < 2) await acceptRules();
  await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
}

function cards() {
  return screen.queryAllByRole('article').map((a) => within(a).getByRole('heading', { level: 3 }).textContent);
}

describe('signing in', () => {
  it('greets a fresh office, asks for the rules once and shows the default-code note', async () => {
    const core = new FakeCore();
    await startPages(core);
    expect(await screen.findByRole('heading', { name: 'أهلاً بك في مكتبك' })).toBeTruthy();
    await signIn('1234');
    expect(await screen.findByRole('heading', { name: 'قبل أن تبدأ' })).toBeTruthy();
    expect(screen.getByText(/^ثلاث نقاط قصيرة عن استخدام QUARN/)).toBeTruthy();
    await acceptRules();
    await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
    const note = screen.getByRole('note', { name: '' });
    expect(note.textContent).toContain('رمز المكتب ما زال الرمز الافتراضي 1234. غيّره لحماية بيانات المالكين والأسعار.');
    expect(core.commands()).toContain('rules_accept');

    // Lock, then a second sign-in in the same page life: no second rules check.
    fireEvent.click(screen.getByRole('button', { name: 'قفل البرنامج' }));
    expect(await screen.findByRole('heading', { name: 'أهلاً بعودتك إلى مكتبك' })).toBeTruthy();
    const checks = core.commands().filter((c) => c === 'rules_status').length;
    await signIn('1234');
    await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
    expect(core.commands().filter((c) => c === 'rules_status').length).toBe(checks);
    expect(core.commands().indexOf('session_lock')).toBeLessThan(core.commands().lastIndexOf('session_login'));
  });

  it('greets a returning office after a restart and shows no note for a changed code', async () => {
    const core = new FakeCore({ returning: true, rulesVersion: 2 });
    core.code = '987654';
    await startPages(core);
    expect(await screen.findByRole('heading', { name: 'أهلاً بعودتك إلى مكتبك' })).toBeTruthy();
    await signIn('987654');
    await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
    expect(screen.queryByText(/الرمز الافتراضي/)).toBeNull();
  });

  it('clears a wrong code, shows the message under the field and, after five, the wait', async () => {
    const core = new FakeCore();
    await startPages(core);
    for (let i = 0; i < 5; i++) {
      await signIn('0000');
      await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('الرمز غير صحيح. أعد المحاولة.'));
      const field = screen.getByLabelText(/رمز المكتب/) as HTMLInputElement;
      expect(field.value).toBe('');
    }
    await signIn('1234');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('محاولات كثيرة. انتظر 30 ثانية ثم أعد المحاولة.'));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(/رمز المكتب/)));
  });

  it('signs in with the quick PIN and falls back to the office code once the PIN stops working', async () => {
    const core = new FakeCore({ pin: '2580', rulesVersion: 2 });
    await startPages(core);
    const pinField = await screen.findByLabelText(/الرمز السريع/);
    expect(pinField.getAttribute('inputmode')).toBe('numeric');
    for (let i = 0; i < 5; i++) {
      fireEvent.change(screen.getByLabelText(/الرمز السريع|رمز المكتب/), { target: { value: '1111' } });
      fireEvent.click(screen.getByRole('button', { name: /الدخول إلى البرنامج/ }));
      await waitFor(() => expect(screen.getByRole('alert')).toBeTruthy());
    }
    await waitFor(() => expect(screen.getByLabelText(/رمز المكتب/)).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'الدخول برمز المكتب' })).toBeNull();
  });

  it('shows the start failure screen when the core cannot be reached', async () => {
    const core = new FakeCore();
    core.unreachable.add('bootstrap');
    await startPages(core);
    expect(screen.getByRole('heading', { name: 'تعذر تشغيل خدمة البرنامج' })).toBeTruthy();
    expect(screen.getByText(/BACKEND_START/)).toBeTruthy();
  });
});

describe('the rules gate', () => {
  it('retries a failed status once and opens the workspace after two failures', async () => {
    const core = new FakeCore();
    core.unreachable.add('rules_status');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await startPages(core);
    await signIn('1234');
    await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
    expect(core.commands().filter((c) => c === 'rules_status')).toHaveLength(2);
    expect(warn).toHaveBeenCalledWith('[quarn] the rules check failed twice; the workspace opens without it');
  });

  it('tells an office that accepted an older version that the rules changed', async () => {
    await startPages(new FakeCore({ rulesVersion: 1 }));
    await signIn('1234');
    expect(await screen.findByText(/^تغيّرت القواعد منذ آخر موافقة للمكتب/)).toBeTruthy();
  });
});

describe('the directory', () => {
  const title = (n: number) => `${n % 3 === 0 ? 'شقة' : 'دار سكنية'} في حي ${n}`;

  function thirty(): FakeCore {
    const core = new FakeCore({ rulesVersion: 2 });
    for (let i = 0; i < 30; i++) {
      const rent = i % 5 === 0;
      core.properties.push(
        makeProperty(
          i,
          rent ? { transactionType: 'rent', askingPrice: '500000.000', rentPaymentPeriod: 'monthly' } : {},
          { propertyType: i % 3 === 0 ? 'apartment' : 'house' },
        ),
      );
    }
    return core;
  }

  it('pages thirty properties six at a time and sorts them', async () => {
    const core = thirty();
    await openDirectory(core);
    expect(screen.getByText('30 عقاراً في المعروضات')).toBeTruthy();
    expect(cards()).toHaveLength(6);
    expect(cards()[0]).toBe(title(29)); // newest first
    fireEvent.click(screen.getByRole('button', { name: 'الصفحة التالية' }));
    expect(cards()[0]).toBe(title(23));
    fireEvent.click(screen.getByRole('button', { name: 'الصفحة التالية' }));
    fireEvent.click(screen.getByRole('button', { name: 'الصفحة التالية' }));
    fireEvent.click(screen.getByRole('button', { name: 'الصفحة التالية' }));
    expect(cards()).toEqual([5, 4, 3, 2, 1, 0].map(title));
    expect((screen.getByRole('button', { name: 'الصفحة التالية' }) as HTMLButtonElement).disabled).toBe(true);
    // A new order starts again at the first page.
    fireEvent.change(screen.getByLabelText('ترتيب العرض'), { target: { value: 'area-desc' } });
    expect(cards()).toEqual([29, 28, 27, 26, 25, 24].map(title));
    fireEvent.change(screen.getByLabelText('ترتيب العرض'), { target: { value: 'price' } });
    // Sales first by price; the rents come after every sale.
    expect(cards()).toEqual([1, 2, 3, 4, 6, 7].map(title));
  });

  it('filters by the property type and clears the filter', async () => {
    const core = thirty();
    await openDirectory(core);
    fireEvent.click(screen.getByRole('button', { name: /^تصفية/ }));
    const dialog = await screen.findByRole('dialog', { name: 'تصفية العروض' });
    fireEvent.change(within(dialog).getByLabelText('نوع العقار'), { target: { value: 'apartment' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تطبيق التصفية' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText('النتائج: 10 عقارات')).toBeTruthy();
    expect(screen.getByText('التصفية: معيار واحد')).toBeTruthy();
    expect(cards().every((t) => t?.startsWith('شقة'))).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'مسح التصفية' }));
    expect(screen.getByText('30 عقاراً في المعروضات')).toBeTruthy();
  });

  it('keeps a price filter without a transaction type in the dialog, under the type', async () => {
    await openDirectory(thirty());
    fireEvent.click(screen.getByRole('button', { name: /^تصفية/ }));
    const dialog = await screen.findByRole('dialog', { name: 'تصفية العروض' });
    fireEvent.change(within(dialog).getByLabelText('نوع المعاملة'), { target: { value: 'sale' } });
    fireEvent.change(within(dialog).getByLabelText(/السعر من/), { target: { value: '5000000' } });
    fireEvent.change(within(dialog).getByLabelText('نوع المعاملة'), { target: { value: 'rent' } });
    fireEvent.change(within(dialog).getByLabelText(/الإيجار من/), { target: { value: '100000' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تطبيق التصفية' }));
    expect(await within(dialog).findByText('حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.')).toBeTruthy();
  });

  it('archives with an undo toast, and the undo puts the property back', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    core.properties.push(makeProperty(1), makeProperty(2));
    await openDirectory(core);
    const card = screen.getAllByRole('article')[0];
    const title = within(card).getByRole('heading', { level: 3 }).textContent;
    fireEvent.click(within(card).getByRole('button', { name: /أرشفة/ }));
    const dialog = await screen.findByRole('dialog', { name: 'أرشفة العقار' });
    const confirm = within(dialog).getByRole('button', { name: 'تأكيد الأرشفة' });
    confirm.focus(); // reached with the keyboard
    fireEvent.click(confirm);
    expect(await within(dialog).findByText('اكتب سبب الأرشفة.')).toBeTruthy();
    // The refusal takes the focus to the field it is written under.
    await waitFor(() => expect(document.activeElement).toBe(within(dialog).getByLabelText(/سبب الأرشفة/)));
    fireEvent.change(within(dialog).getByLabelText(/سبب الأرشفة/), { target: { value: 'تراجع المالك' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تأكيد الأرشفة' }));
    expect(await screen.findByText('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.')).toBeTruthy();
    await waitFor(() => expect(cards()).not.toContain(title));

    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    await screen.findByRole('heading', { name: 'الأرشيف', level: 1 });
    expect(cards()).toEqual([title]);
    expect(screen.getByText('السبب: تراجع المالك')).toBeTruthy();

    const toast = screen.getByText('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.').closest('.toast') as HTMLElement;
    fireEvent.click(within(toast).getByRole('button', { name: /تراجع/ }));
    expect(await screen.findByText('أُعيد العقار للمعروض.')).toBeTruthy();
    await waitFor(() => expect(cards()).toEqual([]));
    expect(screen.getByText('الأرشيف فارغ')).toBeTruthy();
  });

  it('deletes an archived property after the office code and the undo window', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const core = new FakeCore({ rulesVersion: 2 });
    const doomed = makeProperty(1, {}, { plotNumber: null, sectionNumber: null }, { kind: 'archived', archiveId: 'x' });
    doomed.archiveReason = 'بيع خارجي';
    core.properties.push(doomed, makeProperty(2));
    await openDirectory(core);
    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    await screen.findByRole('heading', { name: 'الأرشيف', level: 1 });
    fireEvent.click(within(screen.getAllByRole('article')[0]).getByRole('button', { name: /حذف نهائي/ }));
    const dialog = await screen.findByRole('dialog', { name: 'حذف العقار نهائياً' });
    expect(within(dialog).getByText('غير محدد / غير محدد')).toBeTruthy();
    expect(within(dialog).getByText('لا توجد ملفات')).toBeTruthy();
    const remove = within(dialog).getByRole('button', { name: /حذف نهائي/ }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByLabelText(/رمز المكتب/), { target: { value: '0000' } });
    expect(remove.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole('checkbox'));
    fireEvent.click(remove);
    expect(await within(dialog).findByText('الرمز غير صحيح. لم يُفتح القسم.')).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText(/رمز المكتب/), { target: { value: '1234' } });
    fireEvent.click(remove);
    expect(await screen.findByText('تم حذف العقار نهائياً.')).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole('article')).toBeNull());
    expect(core.commands()).not.toContain('property_remove_archived');

    await act(async () => {
      vi.advanceTimersByTime(8000);
    });
    await waitFor(() => expect(core.commands()).toContain('property_remove_archived'));
    await waitFor(() => expect(core.properties).toHaveLength(1));
    expect(screen.getByText('الأرشيف فارغ')).toBeTruthy();
    expect(core.commands().slice(-3)).toContain('access_revoke');
  });

  it('sends nothing when the delete is undone within the toast', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    core.properties.push(makeProperty(1, {}, {}, { kind: 'archived', archiveId: 'x' }));
    await openDirectory(core);
    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    fireEvent.click(within(await screen.findByRole('article')).getByRole('button', { name: /حذف نهائي/ }));
    const dialog = await screen.findByRole('dialog', { name: 'حذف العقار نهائياً' });
    fireEvent.change(within(dialog).getByLabelText(/رمز المكتب/), { target: { value: '1234' } });
    fireEvent.click(within(dialog).getByRole('checkbox'));
    fireEvent.click(within(dialog).getByRole('button', { name: /حذف نهائي/ }));
    const toast = (await screen.findByText('تم حذف العقار نهائياً.')).closest('.toast') as HTMLElement;
    fireEvent.click(within(toast).getByRole('button', { name: /تراجع/ }));
    expect(await screen.findByText('أُلغي الحذف، وبقي العقار في الأرشيف.')).toBeTruthy();
    expect(screen.getAllByRole('article')).toHaveLength(1);
    expect(core.commands()).not.toContain('property_remove_archived');
    await waitFor(() => expect(core.grants.size).toBe(0));
  });

  it('brings a property back with the refusal when the deletion is refused', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    core.properties.push(makeProperty(1, {}, {}, { kind: 'archived', archiveId: 'x' }));
    await openDirectory(core);
    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    fireEvent.click(within(await screen.findByRole('article')).getByRole('button', { name: /حذف نهائي/ }));
    const dialog = await screen.findByRole('dialog', { name: 'حذف العقار نهائياً' });
    fireEvent.change(within(dialog).getByLabelText(/رمز المكتب/), { target: { value: '1234' } });
    fireEvent.click(within(dialog).getByRole('checkbox'));
    fireEvent.click(within(dialog).getByRole('button', { name: /حذف نهائي/ }));
    const toast = (await screen.findByText('تم حذف العقار نهائياً.')).closest('.toast') as HTMLElement;
    core.properties[0].version = 7; // changed elsewhere since the dialog opened
    fireEvent.click(within(toast).getByRole('button', { name: 'إغلاق الإشعار' }));
    expect(await screen.findByText(/تغيّر العقار منذ فتحه/)).toBeTruthy();
    expect(screen.getAllByRole('article')).toHaveLength(1);
    await waitFor(() => expect(core.grants.size).toBe(0));
  });

  it('shows the first-property state for an empty office and returns to sign-in on lock with its notice', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    await openDirectory(core);
    expect(screen.getByText('أضف أول عقار لمكتبك')).toBeTruthy();
    expect(screen.queryByRole('searchbox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'قفل البرنامج' }));
    expect(await screen.findByRole('heading', { name: 'أهلاً بعودتك إلى مكتبك' })).toBeTruthy();
    expect(core.unlocked).toBe(false);
  });
});

describe('the workspace', () => {
  it('opens finance through its gate and asks again only after the window closed', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    await openDirectory(core);
    fireEvent.click(screen.getByRole('button', { name: /السعي والمقبوضات/ }));
    let gate = await screen.findByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
    expect(gate.textContent).toContain('لن نطلب الرمز مرة أخرى لأعمال السعي والمقبوضات خلال 10 دقائق من آخر استخدام.');
    fireEvent.click(within(gate).getByRole('button', { name: 'تراجع' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('heading', { name: 'دليل العقارات', level: 1 })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /السعي والمقبوضات/ }));
    gate = await screen.findByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
    fireEvent.change(within(gate).getByLabelText(/رمز المكتب/), { target: { value: '1111' } });
    fireEvent.click(within(gate).getByRole('button', { name: 'متابعة' }));
    expect(await within(gate).findByText('الرمز غير صحيح. لم يُفتح القسم.')).toBeTruthy();
    expect((within(gate).getByLabelText(/رمز المكتب/) as HTMLInputElement).value).toBe('');
    fireEvent.change(within(gate).getByLabelText(/رمز المكتب/), { target: { value: '1234' } });
    fireEvent.click(within(gate).getByRole('button', { name: 'متابعة' }));
    await screen.findByRole('heading', { name: 'السعي والمقبوضات', level: 1 });

    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    await screen.findByRole('heading', { name: 'الأرشيف', level: 1 });
    fireEvent.click(screen.getByRole('button', { name: /السعي والمقبوضات/ }));
    await screen.findByRole('heading', { name: 'السعي والمقبوضات', level: 1 });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('revokes the office grant when leaving settings and walks back through the pages', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    await openDirectory(core);
    fireEvent.click(screen.getByRole('button', { name: /الإعدادات/ }));
    await screen.findByRole('heading', { name: 'الإعدادات', level: 1 });
    expect(document.title).toBe('QUARN | الإعدادات');
    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    await screen.findByRole('heading', { name: 'الأرشيف', level: 1 });
    await waitFor(() => expect(core.calls).toContainEqual({ command: 'access_revoke', payload: { scope: 'office' } }));

    const back = () => act(() => void window.dispatchEvent(new PopStateEvent('popstate')));
    back();
    await screen.findByRole('heading', { name: 'الإعدادات', level: 1 });
    back();
    await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
    back(); // nothing earlier: the page stays
    expect(screen.getByRole('heading', { name: 'دليل العقارات', level: 1 })).toBeTruthy();
  });

  it('names the editor in the title only while it is shown, whichever way it was left', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    core.properties.push(makeProperty(1));
    await openDirectory(core);
    const topbar = () => document.querySelector('.topbar > div')!.textContent;
    const openEditor = async () => {
      fireEvent.click(within(screen.getAllByRole('article')[0]).getByRole('button', { name: /تعديل/ }));
      await screen.findByRole('button', { name: 'حفظ التعديلات' });
      await waitFor(() => expect(document.title).toBe('QUARN | تعديل العقار'));
      expect(topbar()).toBe('دليل العقارات/تعديل العقار');
    };
    const shows = async (label: string) => {
      await screen.findByRole('heading', { name: label, level: 1 });
      await waitFor(() => expect(document.title).toBe(`QUARN | ${label}`));
      expect(topbar()).toBe(label);
    };

    await openEditor();
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    await shows('دليل العقارات');
    await openEditor();
    for (const page of ['الأرشيف', 'الإعدادات', 'إضافة عقار', 'دليل العقارات']) {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(page) }));
      await shows(page);
    }
  });

  it('closes only the dialog on a back move while one is open', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    core.properties.push(makeProperty(1));
    await openDirectory(core);
    fireEvent.click(screen.getByRole('button', { name: /الأرشيف/ }));
    await screen.findByRole('heading', { name: 'الأرشيف', level: 1 });
    fireEvent.click(screen.getByRole('button', { name: /دليل العقارات/ }));
    fireEvent.click(within(await screen.findByRole('article')).getByRole('button', { name: /أرشفة/ }));
    await screen.findByRole('dialog', { name: 'أرشفة العقار' });
    act(() => void window.dispatchEvent(new PopStateEvent('popstate')));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('heading', { name: 'دليل العقارات', level: 1 })).toBeTruthy();
  });

  it('keeps the workspace usable when a page fails to render', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await openDirectory(new FakeCore({ rulesVersion: 2 }));
    fireEvent.click(screen.getByRole('button', { name: /طلبات الزبائن/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('تعذر عرض هذه الصفحة. بياناتك محفوظة؛ افتح صفحة أخرى أو عُد إلى دليل العقارات.');
    fireEvent.click(within(alert).getByRole('button', { name: 'دليل العقارات' }));
    await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
    vi.mocked(console.error).mockRestore();
  });

  it('moves the focus to the search field on "/" outside any field', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    core.properties.push(makeProperty(1));
    await openDirectory(core);
    const search = screen.getByRole('searchbox');
    const event = new KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(search);
    const typed = new KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    search.dispatchEvent(typed);
    expect(typed.defaultPrevented).toBe(false);
  });

  it('shows the first load failure with a retry only', async () => {
    const core = new FakeCore({ rulesVersion: 2 });
    core.unreachable.add('office_get');
    await startPages(core);
    await signIn('1234');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('تعذر الاتصال بخدمة البرنامج. أعد المحاولة.');
    expect(within(alert).queryByRole('button', { name: 'إغلاق' })).toBeNull();
    core.unreachable.clear();
    fireEvent.click(within(alert).getByRole('button', { name: 'إعادة المحاولة' }));
    await screen.findByRole('heading', { name: 'دليل العقارات', level: 1 });
  });

  it('shows a restore the core finished at start until the office dismisses it', async () => {
    const core = new FakeCore({ rulesVersion: 2, restoreRecovery: 'held' });
    await openDirectory(core);
    expect(screen.getByText('استرجاع سابق لم يكتمل')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'إخفاء تنبيه الاسترجاع' }));
    expect(screen.queryByText('استرجاع سابق لم يكتمل')).toBeNull();
    cleanup();
    await openDirectory(core);
    expect(screen.queryByText('استرجاع سابق لم يكتمل')).toBeNull();
  });
});

describe('theme and text size', () => {
  it('survive a restart', async () => {
    localStorage.setItem('quarn-text-size', 'large');
    const core = new FakeCore({ rulesVersion: 2 });
    await openDirectory(core);
    expect(document.documentElement.getAttribute('data-text-size')).toBe('large');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    fireEvent.click(screen.getByRole('button', { name: 'تفعيل الوضع الفاتح' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    cleanup();
    document.documentElement.removeAttribute('data-theme');
    document.documentElement.removeAttribute('data-text-size');
    await startPages(core);
    await screen.findByRole('heading', { name: 'أهلاً بعودتك إلى مكتبك' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.documentElement.getAttribute('data-text-size')).toBe('large');
  });
});
