// @vitest-environment jsdom
// The client requests page over a small in-memory core: loading and late answers, the
// form's checks and twin question, match counts, the matches dialog and its message,
// reminders, and ending and reopening.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeAmountCache, matchRequest, matchesMessage, phoneKey } from '../../../lib';
import type { ClientRequest, MatchProperty, OfficeForText } from '../../../lib';
import { makeProperty, type FakeProperty } from '../../testing/fakeCore';
import type { DirectoryProperty } from '../../directory/directoryView';
import type { ClientRecord } from './clientRequest';

type Json = Record<string, unknown>;
type Answer = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

/** The client commands as the core answers them, over the listings the page holds. */
class ClientCore {
  clients: ClientRecord[] = [];
  reminders = new Map<string, Json>();
  listings: MatchProperty[] = [];
  office: OfficeForText & Json = { name: 'مكتب الرافدين', phone: '0780 000 1111', footer: '' };
  today = '2027-01-10';
  calls: { command: string; payload: Json }[] = [];
  /** While set, clients_page answers wait here instead of answering. */
  held: Answer[] | null = null;
  refuse = new Map<string, { code: string; message: string }>();
  private amounts = makeAmountCache();

  private async answer<T>(command: string, payload: Json, make: () => T): Promise<T> {
    this.calls.push({ command, payload });
    const refusal = this.refuse.get(command);
    if (refusal) throw refusal;
    if (command === 'clients_page' && this.held) {
      const made = make();
      return new Promise<T>((resolve, reject) => this.held!.push({ resolve: () => resolve(made), reject }));
    }
    return make();
  }

  count(command: string): number {
    return this.calls.filter((c) => c.command === command).length;
  }

  private matched(): number {
    return this.clients.filter((c) => c.active && this.listings.some((p) => matchRequest(c, p, this.amounts) === 'same')).length;
  }

  readonly backend = {
    clientsPage: (query: Json) =>
      this.answer('clients_page', query, () => {
        const search = String(query.search ?? '').trim();
        const found = this.clients.filter((c) => {
          if (search && !c.name.includes(search) && !(phoneKey(search) && c.phone.includes(phoneKey(search)!))) return false;
          return query.state === 'all' ? true : query.state === 'active' ? c.active : !c.active;
        });
        const size = Number(query.size);
        const pages = Math.max(1, Math.ceil(found.length / size));
        const page = Math.min(Math.max(1, Number(query.page)), pages);
        const rows = found.slice((page - 1) * size, page * size);
        const twins: Json = {};
        for (const row of rows) {
          const twin = !row.active && this.clients.find((c) => c.id !== row.id && c.active && c.phone === row.phone);
          if (twin) twins[row.id] = twin;
        }
        return {
          found: found.length,
          total: this.clients.length,
          page,
          rows: structuredClone(rows),
          twins,
          matched: query.matches ? this.matched() : null,
          matchError: null,
        } as Json;
      }),
    clientTwin: (id: string, phone: string) =>
      this.answer('client_twin', { id, phone }, () => this.clients.find((c) => c.id !== id && c.active && c.phone === phone) ?? null),
    saveClient: (record: Json) =>
      this.answer('client_save', record, () => {
        const saved = structuredClone(record) as unknown as ClientRecord;
        this.clients = [saved, ...this.clients.filter((c) => c.id !== saved.id)];
        if (!saved.active) this.reminders.delete(saved.id);
        return structuredClone(saved) as unknown as Json;
      }),
    reminders: () =>
      this.answer('reminders_list', {}, () => ({ reminders: [...this.reminders.values()], today: this.today }) as Json),
    setReminder: (clientId: string, when: Json, note: string) =>
      this.answer('reminder_set', { clientId, ...when, note }, () => {
        const dueOn = 'date' in when ? String(when.date) : '2027-01-13';
        if (dueOn > '2028-01-10') throw { code: 'VALIDATION_ERROR', message: 'اختر تاريخ تذكير خلال سنة من اليوم.' };
        const reminder = { clientId, dueOn, note, due: dueOn <= this.today };
        this.reminders.set(clientId, reminder);
        return reminder as Json;
      }),
    reminderDone: (clientId: string) =>
      this.answer('reminder_done', { clientId }, () => {
        this.reminders.delete(clientId);
      }),
    office: () => this.answer('office_get', {}, () => ({ ...this.office }) as Json),
    matchClient: (request: ClientRequest, property: MatchProperty) => matchRequest(request, property, this.amounts),
  };
}

const fake = vi.hoisted(() => ({ core: null as unknown as ClientCore }));
vi.mock('../../../lib/backend', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  backend: new Proxy({}, { get: (_t, key) => (fake.core.backend as Record<string | symbol, unknown>)[key] }),
}));

const { default: Clients } = await import('../Clients');
const { CHAT_ADDRESS } = await import('./chatLink');

let core: ClientCore;
let notify: ReturnType<typeof vi.fn>;
let onPreview: ReturnType<typeof vi.fn>;

function house(n: number, price: number, over: Json = {}): FakeProperty & { ownerName: string } {
  const p = makeProperty(n, { askingPrice: `${price}.000` }, { district: 'المنصور', areaSqm: '200' });
  return { ...p, ownerName: 'مالك-سري-جداً', ...over };
}

/** Eight houses for sale in one district: three at or below 200,000,000 and five above. */
function eightHouses() {
  return [150, 180, 200, 210, 250, 300, 350, 400].map((m, i) => house(i + 1, m * 1_000_000));
}

function request(over: Partial<ClientRecord> = {}): ClientRecord {
  return {
    id: crypto.randomUUID(),
    name: 'أبو علي',
    phone: '07701234567',
    type: 'sale',
    propertyType: 'house',
    period: 'monthly',
    min: '0.000',
    max: '200000000.000',
    maxArea: '',
    priceAllowance: '0.000',
    areaAllowance: '0.000',
    criteria: {},
    active: true,
    ...over,
  };
}

function show(listings: FakeProperty[]) {
  core.listings = listings as unknown as MatchProperty[];
  return render(<Clients properties={listings as unknown as DirectoryProperty[]} onPreview={onPreview} notify={notify} />);
}

const dialog = () => screen.getAllByRole('dialog').at(-1)!;
const field = (label: string) => within(dialog()).getByLabelText(label, { exact: false }) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const press = (name: string | RegExp, scope: HTMLElement = document.body) => fireEvent.click(within(scope).getByRole('button', { name }));
const click = async (name: string) => fireEvent.click(await screen.findByRole('button', { name }));

beforeEach(() => {
  core = new ClientCore();
  fake.core = core;
  notify = vi.fn();
  onPreview = vi.fn();
});
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARN__?: unknown }).__QUARN__;
});

describe('the list', () => {
  it('invites the first request while the office has none', async () => {
    show(eightHouses());
    expect(await screen.findByText('سجّل أول طلب زبون')).toBeTruthy();
    expect(
      screen.getByText('اكتب ما يطلبه الزبون وميزانيته مرة واحدة، ويعرض البرنامج العقارات المطابقة من معروضاتك، الآن وكلما أضفت عقاراً.'),
    ).toBeTruthy();
    expect(screen.queryByRole('searchbox')).toBeNull();
    expect(screen.getAllByRole('button', { name: 'تسجيل طلب زبون' })).toHaveLength(1);
    cleanup();
    show([]);
    expect(await screen.findByText('اكتب ما يطلبه الزبون وميزانيته مرة واحدة. كلما أضفت عقاراً يناسبه، يظهر بجانب طلبه.')).toBeTruthy();
  });

  it('counts matches per row and in the banner, asking the core for the count after the list', async () => {
    core.clients = [request(), request({ name: 'أم حسن', phone: '07801112233', max: '100000000.000' })];
    show(eightHouses());
    expect(await screen.findByRole('button', { name: '3 عقارات مطابقة، لطلب أبو علي' })).toBeTruthy();
    expect(screen.getByText('بانتظار عرض مناسب')).toBeTruthy();
    expect(await screen.findByText('توجد عقارات مناسبة لطلب واحد مسجّل')).toBeTruthy();
    expect(core.calls.filter((c) => c.command === 'clients_page').map((c) => c.payload.matches)).toEqual([false, true]);
  });

  it('counts nothing again on a second showing with the same listings', async () => {
    core.clients = [request()];
    const listings = eightHouses();
    const tests = vi.spyOn(core.backend, 'matchClient');
    show(listings);
    expect(await screen.findByRole('button', { name: '3 عقارات مطابقة، لطلب أبو علي' })).toBeTruthy();
    const counted = tests.mock.calls.length;
    expect(counted).toBe(listings.length);
    cleanup();
    show(listings);
    expect(await screen.findByRole('button', { name: '3 عقارات مطابقة، لطلب أبو علي' })).toBeTruthy();
    expect(tests.mock.calls.length).toBe(counted);
  });

  it('drops an answer to an older query that arrives after a newer one', async () => {
    core.clients = [request(), request({ name: 'أم حسن', phone: '07801112233' })];
    show([]);
    await screen.findByText('أم حسن');
    core.held = [];
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'أم' } });
    await waitFor(() => expect(core.held!.length).toBe(1));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'أبو' } });
    await waitFor(() => expect(core.held!.length).toBe(2));
    const [older, newer] = core.held!;
    // The old table stays, inert and busy, until the current query is answered.
    const wrap = document.querySelector('.table-wrap')!;
    expect(wrap.hasAttribute('inert')).toBe(true);
    expect(wrap.getAttribute('aria-busy')).toBe('true');
    await act(async () => newer.resolve(null));
    await act(async () => older.resolve(null));
    expect(screen.queryByText('أم حسن')).toBeNull();
    expect(screen.getByText('أبو علي')).toBeTruthy();
    expect(document.querySelector('.table-wrap')!.hasAttribute('inert')).toBe(false);
  });

  it('replaces the table after a failed load and loads again on retry', async () => {
    core.refuse.set('clients_page', { code: 'STORAGE_ERROR', message: 'تعذر قراءة البيانات.' });
    show([]);
    expect(await screen.findByText('تعذر قراءة البيانات.')).toBeTruthy();
    core.refuse.clear();
    core.clients = [request()];
    press('إعادة المحاولة');
    expect(await screen.findByText('أبو علي')).toBeTruthy();
  });

  it('opens the preview at once for a single match and the dialog for a rent request with alternatives', async () => {
    const listings = [house(1, 150_000_000), house(2, 6_000_000, {}), house(3, 450_000)];
    listings[1] = { ...listings[1], offer: { ...listings[1].offer, transactionType: 'rent', askingPrice: '6000000.000', rentPaymentPeriod: 'yearly' } };
    listings[2] = { ...listings[2], offer: { ...listings[2].offer, transactionType: 'rent', askingPrice: '450000.000', rentPaymentPeriod: 'monthly' } };
    core.clients = [
      request({ name: 'سعد', phone: '07711111111', type: 'rent', max: '500000.000' }),
      request({ name: 'أبو علي' }),
    ];
    show(listings);
    await click('عقار واحد مطابق، لطلب أبو علي');
    expect(onPreview).toHaveBeenCalledWith(listings[0]);
    expect(screen.queryByRole('dialog')).toBeNull();

    press('بديل واحد بمدة تسديد مختلفة');
    await screen.findByText('بدائل بمدة تسديد مختلفة');
    expect(within(dialog()).getByText(/^المعادل للمقارنة:/).textContent).toContain('500,000');
    press('إغلاق النافذة', dialog());
    const ali = screen.getByText('أبو علي').closest('tr')!;
    press('المطابقات', ali);
    await screen.findByText('مطابقات طلب أبو علي');
    expect(within(dialog()).queryByText('بدائل بمدة تسديد مختلفة')).toBeNull();
  });
});

describe('the request form', () => {
  it('marks a blank name and phone, focuses the name and sends nothing', async () => {
    show(eightHouses());
    await click('تسجيل طلب زبون');
    press('حفظ الطلب', dialog());
    expect(await within(dialog()).findByText('اكتب اسم الزبون.')).toBeTruthy();
    expect(within(dialog()).getByText('اكتب رقم هاتف الزبون.')).toBeTruthy();
    expect(within(dialog()).getByText('أكمل الحقول المحددة.')).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(field('اسم الزبون')));
    expect(core.count('client_twin') + core.count('client_save')).toBe(0);
    // Each error clears when its field changes.
    type('اسم الزبون', 'أبو علي');
    expect(within(dialog()).queryByText('اكتب اسم الزبون.')).toBeNull();
    expect(within(dialog()).getByText('اكتب رقم هاتف الزبون.')).toBeTruthy();
  });

  it('saves the request, shows its matches and the banner', async () => {
    show(eightHouses());
    await click('تسجيل طلب زبون');
    type('اسم الزبون', 'أبو علي');
    type('رقم الهاتف', '0770 123 4567');
    type('الميزانية إلى (د.ع)', '200000000');
    expect(within(dialog()).getByText('تظهر الأسعار حتى 200,000,000 د.ع؛ المساحة غير مقيدة.')).toBeTruthy();
    press('حفظ الطلب', dialog());
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم حفظ طلب الزبون.'));
    const sent = core.calls.find((c) => c.command === 'client_save')!.payload;
    expect(sent).toMatchObject({ name: 'أبو علي', phone: '07701234567', max: '200000000.000', min: '0.000', type: 'sale', propertyType: 'house', active: true });
    expect(await screen.findByRole('button', { name: '3 عقارات مطابقة، لطلب أبو علي' })).toBeTruthy();
    expect(await screen.findByText('توجد عقارات مناسبة لطلب واحد مسجّل')).toBeTruthy();
  });

  it('asks once about an open request with the same phone, and again after a change', async () => {
    core.clients = [request()];
    show([]);
    await click('تسجيل طلب زبون');
    type('اسم الزبون', 'علي الثاني');
    type('رقم الهاتف', '+964 770 123 4567');
    type('الميزانية إلى (د.ع)', '90000000');
    const warning = 'يوجد طلب مفتوح برقم الهاتف نفسه باسم «أبو علي». راجعه، أو اضغط «حفظ الطلب» مرة أخرى لتسجيل طلب جديد.';
    press('حفظ الطلب', dialog());
    expect(await within(dialog()).findByText(warning)).toBeTruthy();
    expect(core.count('client_save')).toBe(0);
    type('اسم الزبون', 'علي الثالث');
    press('حفظ الطلب', dialog());
    await waitFor(() => expect(core.count('client_twin')).toBe(2));
    expect(core.count('client_save')).toBe(0);
    press('حفظ الطلب', dialog());
    await waitFor(() => expect(core.count('client_save')).toBe(1));
    expect(core.count('client_twin')).toBe(2);
  });

  it('asks before closing a changed form, and closes an untouched one at once', async () => {
    show([]);
    await click('تسجيل طلب زبون');
    press('تراجع', dialog());
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await click('تسجيل طلب زبون');
    type('اسم الزبون', 'أبو علي');
    press('تراجع', dialog());
    expect(await screen.findByText('عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.')).toBeTruthy();
    press('متابعة التعديل', dialog());
    expect(field('اسم الزبون').value).toBe('أبو علي');
    press('تراجع', dialog());
    press('إغلاق دون حفظ', await screen.findByRole('dialog', { name: 'تغييرات غير محفوظة' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('empties the budget when the type or the rent period changes', async () => {
    show([]);
    await click('تسجيل طلب زبون');
    type('الميزانية إلى (د.ع)', '200000000');
    fireEvent.change(field('نوع المعاملة'), { target: { value: 'rent' } });
    expect(field('الإيجار إلى (د.ع)').value).toBe('');
    type('الإيجار إلى (د.ع)', '500000');
    expect(within(dialog()).getByText('تظهر الأسعار حتى 500,000 د.ع شهرياً؛ المساحة غير مقيدة.')).toBeTruthy();
    fireEvent.change(field('نظام تسديد الإيجار'), { target: { value: 'yearly' } });
    expect(field('الإيجار إلى (د.ع)').value).toBe('');
    expect(within(dialog()).getByText('الميزانية عن فترة سنوي؛ تغيير الفترة يتطلب إدخال الميزانية مجدداً.', { exact: false })).toBeTruthy();
  });

  it('keeps the form and its values on a refusal', async () => {
    core.refuse.set('client_save', { code: 'VALIDATION_ERROR', message: 'المساحة المطلوبة يجب أن تكون أكبر من صفر.' });
    show([]);
    await click('تسجيل طلب زبون');
    type('اسم الزبون', 'أبو علي');
    type('رقم الهاتف', '07701234567');
    type('الميزانية إلى (د.ع)', '90000000');
    press('حفظ الطلب', dialog());
    expect(await within(dialog()).findByText('المساحة المطلوبة يجب أن تكون أكبر من صفر.')).toBeTruthy();
    expect(field('اسم الزبون').value).toBe('أبو علي');
  });
});

describe('the matches dialog', () => {
  function rentMatches(n: number) {
    return Array.from({ length: n }, (_, i) => house(i + 1, 100_000_000 + i * 1_000_000));
  }

  it('offers five at most to a landline client, copies the message and keeps internal words out of it', async () => {
    const listings = rentMatches(7);
    core.clients = [request({ phone: '01 718 1234', notes: 'ملاحظة-داخلية-سرية' })];
    show(listings);
    await click('7 عقارات مطابقة، لطلب أبو علي');
    await screen.findByText('مطابقات طلب أبو علي');
    const boxes = () => within(dialog()).getAllByRole('checkbox') as HTMLInputElement[];
    expect(boxes().map((b) => b.checked)).toEqual([true, true, true, true, true, false, false]);
    expect(boxes()[5].disabled).toBe(true);
    const footer = dialog().querySelector('.match-send-note')!;
    expect(footer.textContent).toBe('في الرسالة: 5 عقارات (الحد 5) · رقم الزبون ليس محمولاً عراقياً');
    fireEvent.click(boxes()[0]);
    expect(boxes()[5].disabled).toBe(false);
    expect(footer.textContent).toBe('في الرسالة: 4 عقارات · رقم الزبون ليس محمولاً عراقياً');
    fireEvent.click(boxes()[0]);

    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn().mockRejectedValue(new Error('no')) }, configurable: true });
    const copy = within(dialog()).getByRole('button', { name: 'نسخ الرسالة' });
    await waitFor(() => expect((copy as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(copy);
    const box = (await within(dialog()).findByLabelText('نص الرسالة للنسخ اليدوي')) as HTMLTextAreaElement;
    expect(footer.textContent).toBe('حدد نص الرسالة التالي وانسخه يدوياً.');
    expect(box.value).toBe(matchesMessage(listings.slice(0, 5) as never, core.office, 'أبو علي'));
    expect(box.value).not.toContain('ملاحظة-داخلية-سرية');
    expect(box.value).not.toContain('مالك-سري-جداً');
    // A tick clears the status and the manual box.
    fireEvent.click(boxes()[4]);
    expect(within(dialog()).queryByLabelText('نص الرسالة للنسخ اليدوي')).toBeNull();
  });

  it('sends the three ticked listings through the configured link of a mobile', async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    (globalThis as { __QUARN__?: unknown }).__QUARN__ = { invoke };
    const listings = eightHouses();
    core.clients = [request()];
    show(listings);
    await click('3 عقارات مطابقة، لطلب أبو علي');
    await screen.findByText('مطابقات طلب أبو علي');
    const footer = dialog().querySelector('.match-send-note')!;
    expect(footer.textContent).toBe('في الرسالة: 3 عقارات');
    const send = within(dialog()).getByRole('button', { name: 'إرسال عبر واتساب' }) as HTMLButtonElement;
    await waitFor(() => expect(send.disabled).toBe(false));
    fireEvent.click(send);
    await waitFor(() => expect(footer.textContent).toBe('فُتح واتساب برسالة فيها 3 عقارات.'));
    // Within the budget, the cheapest first.
    const message = matchesMessage(listings.slice(0, 3) as never, core.office, 'أبو علي');
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', {
      url: `${CHAT_ADDRESS}9647701234567?text=${encodeURIComponent(message)}`,
    });
  });

  it('copies instead when the link cannot be opened', async () => {
    (globalThis as { __QUARN__?: unknown }).__QUARN__ = { invoke: vi.fn().mockRejectedValue('the address could not be opened') };
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn().mockResolvedValue(undefined) }, configurable: true });
    core.clients = [request()];
    show(eightHouses());
    await click('3 عقارات مطابقة، لطلب أبو علي');
    const send = (await within(dialog()).findByRole('button', { name: 'إرسال عبر واتساب' })) as HTMLButtonElement;
    await waitFor(() => expect(send.disabled).toBe(false));
    fireEvent.click(send);
    await waitFor(() =>
      expect(dialog().querySelector('.match-send-note')!.textContent).toBe('تعذر فتح واتساب. نُسخت الرسالة؛ الصقها في المحادثة مع الزبون.'),
    );
  });

  it('blocks a listing that would make the link too long and says so', async () => {
    const listings = rentMatches(6).map((l, i) => ({ ...l, specifications: { ...l.specifications, district: `المنصور ${'حي طويل '.repeat(3)}${i}` } }));
    core.clients = [request()];
    show(listings);
    await click('6 عقارات مطابقة، لطلب أبو علي');
    await screen.findByText('مطابقات طلب أبو علي');
    const boxes = within(dialog()).getAllByRole('checkbox') as HTMLInputElement[];
    await waitFor(() => expect((within(dialog()).getByRole('button', { name: 'إرسال عبر واتساب' }) as HTMLButtonElement).disabled).toBe(false));
    const ticked = boxes.filter((b) => b.checked).length;
    expect(ticked).toBeGreaterThan(0);
    expect(ticked).toBeLessThan(5);
    expect(boxes.filter((b) => !b.checked).every((b) => b.disabled)).toBe(true);
    expect(dialog().querySelector('.match-send-note')!.textContent).toContain(' · بلغت الرسالة أقصى طول؛ أرسل الباقي برسالة ثانية');
  });
});

describe('reminders', () => {
  it('sets one after 3 days and shows its chip; refuses a date that is no day without a call', async () => {
    core.clients = [request()];
    show([]);
    await click('ذكّرني');
    await screen.findByText('تذكير بطلب أبو علي');
    fireEvent.click(within(dialog()).getByLabelText('تاريخ محدد', { exact: false }));
    type('تاريخ التذكير', '31/2/2027');
    press('حفظ التذكير', dialog());
    expect(await within(dialog()).findByText('اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة.')).toBeTruthy();
    expect(core.count('reminder_set')).toBe(0);

    type('تاريخ التذكير', '15/2/2028');
    press('حفظ التذكير', dialog());
    expect(await within(dialog()).findByText('اختر تاريخ تذكير خلال سنة من اليوم.')).toBeTruthy();
    expect(field('تاريخ التذكير').getAttribute('aria-invalid')).toBe('true');

    fireEvent.click(within(dialog()).getByLabelText('بعد 3 أيام', { exact: false }));
    press('حفظ التذكير', dialog());
    await waitFor(() => expect(notify).toHaveBeenCalledWith('سيُذكّرك البرنامج بطلب أبو علي بعد 3 أيام.'));
    expect(core.calls.filter((c) => c.command === 'reminder_set').at(-1)!.payload).toMatchObject({ clientId: core.clients[0].id, days: 3 });
    expect(await screen.findByText('تذكير بعد 3 أيام')).toBeTruthy();
  });
});

describe('ending and reopening', () => {
  it('ends after the question, offers undo, and reopens', async () => {
    core.clients = [request()];
    core.reminders.set(core.clients[0].id, { clientId: core.clients[0].id, dueOn: '2027-01-13', note: '', due: false });
    show([]);
    expect(await screen.findByText('تذكير بعد 3 أيام')).toBeTruthy();
    press('إنهاء الطلب');
    await screen.findByText('إنهاء طلب الزبون');
    press('إنهاء الطلب', dialog());
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم إنهاء الطلب.', expect.objectContaining({ label: 'تراجع', undo: true })));
    await waitFor(() => expect(screen.queryByText('تذكير بعد 3 أيام')).toBeNull());
    expect(core.clients[0].active).toBe(false);
    fireEvent.change(screen.getByLabelText('حالة الطلب'), { target: { value: 'ended' } });
    expect(await screen.findByText('طلب منتهٍ')).toBeTruthy();
    const undo = notify.mock.calls.find((c) => c[0] === 'تم إنهاء الطلب.')![1] as { run: () => void };
    act(() => undo.run());
    await waitFor(() => expect(notify).toHaveBeenCalledWith('أُعيد فتح الطلب.'));
    expect(core.clients[0].active).toBe(true);
  });

  it('asks before reopening beside an open twin, and shows a refusal above the table', async () => {
    core.clients = [request({ name: 'أبو علي القديم', active: false }), request({ name: 'أبو علي' })];
    show([]);
    await click('إعادة فتح');
    expect(await screen.findByText('يوجد طلب مفتوح لهذا الرقم باسم «أبو علي». إعادة الفتح تجعل للرقم طلبين مفتوحين تصلهما المطابقات نفسها.')).toBeTruthy();
    core.refuse.set('client_save', { code: 'STORAGE_ERROR', message: 'تعذر حفظ الطلب.' });
    press('إعادة الفتح', dialog());
    expect(await screen.findByText('تعذر حفظ الطلب.')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'إعادة فتح' })).toBeTruthy();
    expect(core.clients[0].active).toBe(false);
  });
});

describe('requests from the workspace', () => {
  it('opens an empty form when asked and says it was handled', async () => {
    const handled = vi.fn();
    render(<Clients properties={[]} onPreview={onPreview} notify={notify} startRequest onStartHandled={handled} />);
    expect(await screen.findByRole('heading', { name: 'تسجيل طلب زبون' })).toBeTruthy();
    expect(handled).toHaveBeenCalledTimes(1);
    expect(field('اسم الزبون').value).toBe('');
  });

  it('points at a request: searched by its phone, marked, its reminder button focused', async () => {
    const wanted = request({ name: 'أم حسن', phone: '07801112233' });
    core.clients = [request(), wanted];
    const handled = vi.fn();
    render(
      <Clients
        properties={[]}
        onPreview={onPreview}
        notify={notify}
        focusRequest={{ id: wanted.id, phone: wanted.phone }}
        onFocusHandled={handled}
      />,
    );
    await waitFor(() => expect(screen.getByText('أم حسن').closest('tr')!.className).toBe('request-pointed'));
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('07801112233');
    expect(screen.queryByText('أبو علي')).toBeNull();
    expect(document.activeElement).toBe(within(screen.getByText('أم حسن').closest('tr')!).getByRole('button', { name: 'ذكّرني' }));
    expect(handled).toHaveBeenCalledTimes(1);
  });
});

describe('the reminder dialog', () => {
  it('tells the current reminder and cancels it', async () => {
    core.clients = [request()];
    const id = core.clients[0].id;
    core.reminders.set(id, { clientId: id, dueOn: '2027-01-09', note: 'يتصل مساءً', due: true });
    show([]);
    const chip = await screen.findByText('تذكير منذ أمس');
    expect(chip.className).toBe('reminder-chip due');
    expect(chip.getAttribute('title')).toBe('يتصل مساءً');
    await click('ذكّرني');
    expect(await within(dialog()).findByText('للطلب تذكير منذ أمس: «يتصل مساءً». الحفظ يضع الموعد الجديد مكانه.')).toBeTruthy();
    expect(field('ملاحظة التذكير (اختيارية)').value).toBe('يتصل مساءً');
    press('إلغاء التذكير', dialog());
    await waitFor(() => expect(notify).toHaveBeenCalledWith('أُلغي تذكير طلب أبو علي.'));
    await waitFor(() => expect(screen.queryByText('تذكير منذ أمس')).toBeNull());
    expect(core.calls.find((c) => c.command === 'reminder_done')!.payload).toEqual({ clientId: id });
  });
});

