// @vitest-environment jsdom
// The finance page over the in-memory core with a small deal store: the query it
// sends, the totals and chart, the grants of each action, and writes that the core
// refuses (a stale version, a closed finance window) and that succeed on a retry.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dealTotals, dueState, formatThousandths, parseAmount, receiptAmount, today } from '../../../lib';
import { FakeCore } from '../../testing/fakeCore';
import { newPageLife } from '../../testing/harness';
import { FinanceTimeoutPrompt } from '../../workspace/SectionAuthorization';
import Finance from './Finance';
import type { FinanceDeal } from './financeMath';

vi.mock('../../../lib/backend', async (importOriginal) =>
  (await import('../../testing/mockBackend')).mockedBackend(importOriginal as never),
);

let core: FakeCore;
let deals: FinanceDeal[];
let notify: ReturnType<typeof vi.fn>;

const thousandths = (text: string) => (parseAmount(text) as { value: bigint }).value;
// Movements of this month, so that the period and the chart hold them.
const NOW = today();
const refused = (code: string, message: string) => ({ code, message });

function deal(n: number, extra: Partial<FinanceDeal> = {}): FinanceDeal {
  return {
    id: `deal-${n}`,
    version: 1,
    propertyId: `prop-${n}`,
    type: 'sale',
    title: `دار ${n}`,
    date: '2025-01-10',
    amount: '25000000.000',
    fee: '500000.000',
    rate: '2',
    feeRule: 2,
    buyer: `مشتري ${n}`,
    phone: '07701234567',
    receipts: [],
    refunds: [],
    ...extra,
  };
}

// finance_page as the core answers it, over `deals`, money as thousandths texts.
function financePage(q: Record<string, unknown>) {
  const of = (usd: boolean) => deals.filter((d) => (d.currency === 'USD') === usd);
  const buckets = q.chart === 'months' ? Array.from({ length: 12 }, (_, i) => `${q.year}-${String(i + 1).padStart(2, '0')}`) : ['2024', '2025', NOW.slice(0, 4)];
  const sums = (list: FinanceDeal[]) => {
    let collected = 0n;
    let refunded = 0n;
    const values = buckets.map(() => 0n);
    const move = (date: string, amount: bigint) => {
      if (date.startsWith(String(q.period))) collected += amount;
      buckets.forEach((b, i) => date.startsWith(b) && (values[i] += amount));
    };
    for (const d of list) {
      for (const r of d.receipts ?? []) move(r.date, thousandths(receiptAmount(r)));
      for (const r of d.refunds ?? []) {
        move(r.date, -thousandths(r.amount));
        if (r.date.startsWith(String(q.period))) refunded += thousandths(r.amount);
      }
    }
    const totals = list.map(dealTotals);
    return {
      collected: String(collected),
      refunded: String(refunded),
      remaining: String(totals.reduce((s, t) => s + t.remaining, 0n)),
      refundDue: String(totals.reduce((s, t) => s + t.refundDue, 0n)),
      values: values.map(String),
    };
  };
  const found = deals.filter((d) => (!q.due || dueState(d) === q.due) && (!q.type || d.type === q.type) && (!q.search || d.title!.includes(String(q.search))));
  const pages = Math.max(1, Math.ceil(found.length / 10));
  const page = Math.min(Math.max(1, Number(q.page)), pages);
  const dueCounts = { pending: 0, outstanding: 0, complete: 0, settlement: 0, settled: 0 };
  for (const d of deals) dueCounts[dueState(d)] += 1;
  const focus = q.focusProperty ? (deals.find((d) => d.propertyId === q.focusProperty) ?? null) : null;
  return {
    ...sums(of(false)),
    ...(of(true).length > 0 ? { usd: sums(of(true)) } : {}),
    buckets,
    dueCounts,
    endingLeases: 0,
    focus: structuredClone(focus),
    found: found.length,
    page,
    rows: structuredClone(found.slice((page - 1) * 10, page * 10)),
    total: deals.length,
    years: ['2024', '2025'],
  };
}

function find(id: unknown): FinanceDeal {
  const found = deals.find((d) => d.id === id);
  if (!found) throw refused('NOT_FOUND', 'المعاملة غير موجودة.');
  return found;
}

function checkVersion(d: FinanceDeal, expected: unknown) {
  if (d.version !== expected) throw refused('VERSION_CONFLICT', 'تغيّرت المعاملة منذ فتحها. أعد المحاولة.');
  d.version = (d.version ?? 0) + 1;
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
  core = new FakeCore();
  core.unlocked = true;
  core.grants.add('finance');
  deals = [];
  notify = vi.fn();
  core.handlers.finance_page = (p) => financePage(p.query as Record<string, unknown>);
  core.handlers.deal_get = (p) => structuredClone(find(p.id));
  core.handlers.receipt_create = (p) => {
    const d = find(p.id);
    checkVersion(d, p.expectedVersion);
    d.receipts = [...(d.receipts ?? []), { id: `r${d.receipts!.length + 1}`, amount: formatThousandths(thousandths(String(p.amount))), date: String(p.date ?? NOW) }];
    return { id: d.id, version: d.version };
  };
  core.handlers.refund_create = (p) => {
    const d = find(p.id);
    checkVersion(d, p.expectedVersion);
    d.refunds = [...(d.refunds ?? []), { id: 'f1', amount: formatThousandths(thousandths(String(p.amount))), date: NOW, reason: String(p.reason) }];
    return { id: d.id, version: d.version };
  };
  core.handlers.commission_update = (p) => {
    checkVersion(find(p.id), (p.input as { expectedVersion: unknown }).expectedVersion);
    return {};
  };
  core.handlers.receipt_correct = (p) => {
    checkVersion(find(p.id), p.expectedVersion);
    return {};
  };
  core.handlers.deal_relist = (p) => {
    const d = find(p.id);
    checkVersion(d, (p.options as { expectedVersion: unknown }).expectedVersion);
    d.returned = true;
    d.cancelled = (p.options as { kind: string }).kind === 'cancelled';
    return {};
  };
  core.handlers.clients_list = () => [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const pageCalls = () => core.calls.filter((c) => c.command === 'finance_page').map((c) => c.payload.query as Record<string, unknown>);
const sent = (command: string) => core.calls.filter((c) => c.command === command).map((c) => c.payload);

async function showFinance(props: Record<string, unknown> = {}) {
  await newPageLife(core);
  const result = render(
    <>
      <Finance notify={notify} onOpenProperties={() => undefined} {...props} />
      <FinanceTimeoutPrompt />
    </>,
  );
  await screen.findByRole('heading', { name: 'العقارات المنجزة ومستحقات المكتب' });
  await waitFor(() => expect(document.querySelector('.loading')).toBeNull());
  return result;
}

const rowOf = (title: string) => screen.getByRole('rowheader', { name: new RegExp(title) }).closest('tr')!;

async function giveCode(title: string) {
  const dialog = await screen.findByRole('dialog', { name: title });
  fireEvent.change(within(dialog).getByLabelText(/رمز المكتب/), { target: { value: '1234' } });
  fireEvent.click(within(dialog).getByRole('button', { name: 'متابعة' }));
  await waitFor(() => expect(screen.queryByRole('dialog', { name: title })).toBeNull());
}

describe('Finance page', () => {
  it('sends the ten keys and shows the pending banner, both currencies and the chart', async () => {
    deals = [
      deal(1, { commissionPending: true, fee: '0.000' }),
      deal(2, { receipts: [{ id: 'r1', amount: '250000.000', date: NOW }] }),
      deal(3, { currency: 'USD', fee: '1000.000', receipts: [{ id: 'r1', amount: '400.000', date: NOW }] }),
    ];
    await showFinance();
    const [first] = pageCalls();
    expect(Object.keys(first).sort()).toEqual(['chart', 'due', 'focusProperty', 'page', 'period', 'search', 'size', 'today', 'type', 'year'].sort());
    expect(first).toMatchObject({ search: '', due: '', type: '', page: 1, size: 10, chart: 'months', focusProperty: null });
    expect(document.querySelector('.finance-todo p')!.textContent).toBe(
      'معاملة واحدة بانتظار ضبط السعي؛ إجمالي السعي والمتبقي لا يشملها حتى إكمال بياناتها.',
    );
    expect([...document.querySelectorAll('.currency-stats-title')].map((t) => t.textContent)).toEqual(['بالدينار', 'بالدولار']);
    expect(screen.getByRole('columnheader', { name: 'نسبة المكتب ومستحقه' })).toBeTruthy();
    expect(within(rowOf('دار 1')).getByText((_, el) => el?.textContent === 'بانتظار ضبط السعي' && el.tagName === 'TD')).toBeTruthy();
    expect(within(rowOf('دار 3')).getByText('بالدولار')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'عرض المعاملات (1)' }));
    await waitFor(() => expect(pageCalls().at(-1)).toMatchObject({ due: 'pending', page: 1 }));

    const chart = document.querySelector('.chart')!;
    expect(chart.querySelectorAll('.chart-column')).toHaveLength(12);
    expect(chart.querySelectorAll('.chart-bar.zero')).toHaveLength(11);
    expect(screen.getByRole('columnheader', { name: 'المبلغ ($)' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('عرض حسب'), { target: { value: 'years' } });
    await waitFor(() => expect(document.querySelectorAll('.chart .chart-column')).toHaveLength(3));
    expect(pageCalls().at(-1)).toMatchObject({ chart: 'years' });
  });

  it('marks only the collected figure as loading while the period changes, and headings carry the dinar without dollars', async () => {
    deals = [deal(1)];
    await showFinance();
    expect(screen.getByRole('columnheader', { name: 'نسبة المكتب ومستحقه (د.ع)' })).toBeTruthy();
    let answer!: () => void;
    const answering = core.handlers.finance_page;
    core.handlers.finance_page = (p) => new Promise((resolve) => (answer = () => resolve(answering(p))));
    fireEvent.change(screen.getByLabelText('ملخص المقبوض'), { target: { value: 'year' } });
    await waitFor(() => expect(pageCalls().at(-1)!.period).toMatch(/^\d{4}$/));
    const figures = [...document.querySelectorAll('.stat strong')].map((s) => s.textContent);
    expect(figures[0]).toContain('…');
    expect(figures[1]).not.toContain('…');
    expect(screen.getByRole('region', { name: 'قائمة مستحقات المكتب القابلة للتمرير' }).getAttribute('aria-busy')).toBe('true');
    await act(async () => answer());
    await waitFor(() => expect(document.querySelector('.stat strong')!.textContent).not.toContain('…'));
  });

  it('sends one query 300 ms after quick typing', async () => {
    deals = [deal(1), deal(2)];
    await showFinance();
    const search = screen.getByRole('searchbox');
    for (const text of ['د', 'دا', 'دار 2']) fireEvent.change(search, { target: { value: text } });
    await act(async () => vi.advanceTimersByTime(299));
    expect(pageCalls().filter((q) => q.search !== '')).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    await waitFor(() => expect(pageCalls().filter((q) => q.search !== '')).toHaveLength(1));
    expect(pageCalls().at(-1)).toMatchObject({ search: 'دار 2', page: 1 });
    await waitFor(() => expect(screen.getByRole('status', { name: '' }).textContent ?? '').toBeDefined());
    await waitFor(() => expect(document.body.textContent).toContain('النتائج: معاملة واحدة'));
  });

  it('adopts the page the core clamped to without a second load', async () => {
    deals = Array.from({ length: 11 }, (_, i) => deal(i + 1));
    await showFinance();
    deals.pop(); // another computer removed a deal meanwhile: one page left
    fireEvent.click(screen.getByRole('button', { name: 'الصفحة التالية' }));
    await waitFor(() => expect(pageCalls().at(-1)!.page).toBe(2));
    await act(async () => vi.advanceTimersByTime(50));
    expect(pageCalls().map((q) => q.page)).toEqual([1, 2]);
    expect(screen.queryByRole('button', { name: 'الصفحة التالية' })).toBeNull();
  });

  it('shows a recorded payment in its row and in the chart of its month, the other rows as they were', async () => {
    deals = [deal(1), deal(2)];
    await showFinance();
    const month = Number(NOW.slice(5, 7)) - 1;
    const chartValue = () => document.querySelectorAll('.chart .chart-column')[month].querySelector('.chart-value')!.textContent;
    expect(chartValue()).toBe('');
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'الدفعات' }));
    const dialog = await screen.findByRole('dialog', { name: 'دفعات سعي المكتب' });
    fireEvent.change(within(dialog).getByLabelText(/مبلغ الدفعة/), { target: { value: '200000' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تسجيل الدفعة' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم تسجيل الدفعة.'));
    await waitFor(() => expect(chartValue()).toBe('200,000'));
    expect(rowOf('دار 1').textContent).toContain('المتبقي: 300,000');
    expect(rowOf('دار 2').textContent).toContain('المتبقي: 500,000');
  });

  it('re-reads the deal after a version conflict so that trying again saves', async () => {
    deals = [deal(1, { receipts: [{ id: 'r1', amount: '100000.000', date: NOW }] })];
    await showFinance();
    deals[0].version = 2; // changed elsewhere after the page read it
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'الدفعات' }));
    const dialog = await screen.findByRole('dialog', { name: 'دفعات سعي المكتب' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'كامل المتبقي' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'تسجيل الدفعة' }));
    await within(dialog).findByText('تغيّرت المعاملة منذ فتحها. أعد المحاولة.');
    await waitFor(() => expect(sent('deal_get').length).toBeGreaterThan(0));
    fireEvent.click(within(dialog).getByRole('button', { name: 'تسجيل الدفعة' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم تسجيل الدفعة.'));
    expect(sent('receipt_create').map((p) => [p.amount, p.expectedVersion])).toEqual([
      ['400000.000', 1],
      ['400000.000', 2],
    ]);
  });

  it('asks the code once when the finance window closed and repeats the refund', async () => {
    deals = [deal(1, { receipts: [{ id: 'r1', amount: '700000.000', date: NOW }] })];
    await showFinance();
    let refusals = 1;
    const refund = core.handlers.refund_create;
    core.handlers.refund_create = (p) => {
      if (refusals-- > 0) {
        core.grants.delete('finance'); // the shared finance window has closed
        throw refused('FORBIDDEN', 'انتهت مهلة السعي والمقبوضات.');
      }
      return refund(p);
    };
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'تسجيل إرجاع مبلغ' }));
    await giveCode('التحقق لتسجيل إرجاع مبلغ');
    const dialog = await screen.findByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }));
    expect(within(dialog).getByText('أدخل مبلغاً أكبر من صفر.')).toBeTruthy();
    expect(within(dialog).getByText('اكتب سبب الإرجاع وتفاصيله.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'إرجاع كامل المبلغ الواجب' }));
    fireEvent.change(within(dialog).getByLabelText('سبب وتفاصيل الإرجاع'), { target: { value: 'أعيد للمشتري نقداً' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }));
    await giveCode('انتهت مهلة السعي والمقبوضات');
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم تسجيل المبلغ المردود وحفظ أثره.'));
    expect(sent('refund_create').map((p) => p.amount)).toEqual(['200000.000', '200000.000']);
    expect(sent('access_authorize').map((p) => p.scope)).toEqual(['refund:deal-1', 'finance']);
    expect(sent('access_revoke')).toEqual([]); // saved: the refund grant stays for its window
  });

  it('shows a second finance refusal in the dialog with the values kept', async () => {
    deals = [deal(1, { receipts: [{ id: 'r1', amount: '700000.000', date: NOW }] })];
    await showFinance();
    core.handlers.refund_create = () => {
      core.grants.delete('finance');
      throw refused('FORBIDDEN', 'انتهت مهلة السعي والمقبوضات.');
    };
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'تسجيل إرجاع مبلغ' }));
    await giveCode('التحقق لتسجيل إرجاع مبلغ');
    const dialog = await screen.findByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'إرجاع كامل المبلغ الواجب' }));
    fireEvent.change(within(dialog).getByLabelText('سبب وتفاصيل الإرجاع'), { target: { value: 'أعيد للمشتري' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }));
    await giveCode('انتهت مهلة السعي والمقبوضات');
    await within(dialog).findByText('انتهت مهلة السعي والمقبوضات.');
    expect(sent('refund_create')).toHaveLength(2);
    expect((within(dialog).getByLabelText('سبب وتفاصيل الإرجاع') as HTMLTextAreaElement).value).toBe('أعيد للمشتري');
    expect(screen.queryByRole('dialog', { name: 'انتهت مهلة السعي والمقبوضات' })).toBeNull();
    expect(notify).not.toHaveBeenCalled();
  });

  it('sets a pending commission with a partial payment and revokes its grant', async () => {
    deals = [deal(1, { commissionPending: true, fee: '0.000' })];
    await showFinance();
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'ضبط السعي' }));
    await giveCode('مراجعة خاصة بالمكتب');
    const dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' });
    expect(dialog.textContent).toContain('النسبة المسجلة جاهزة للمراجعة؛ لا داعي لتغييرها إن كان الاتفاق صحيحاً. اختر حالة القبض ثم احفظ.');
    expect(dialog.querySelector('.calculation-summary')!.textContent).toContain('500,000');
    fireEvent.click(within(dialog).getByLabelText('قُبض جزء من السعي'));
    fireEvent.change(within(dialog).getByLabelText(/المبلغ المستلم الآن/), { target: { value: '250000' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ السعي' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم حفظ سعي المكتب.'));
    expect(sent('commission_update')[0]).toMatchObject({
      id: 'deal-1',
      input: { mode: 'rate', value: '2', collection: 'partial', paid: '250000', reason: 'تأكيد اتفاق المكتب', expectedVersion: 1 },
    });
    expect(sent('access_revoke').map((p) => p.scope)).toEqual(['commission:deal-1']);
  });

  it('records «بدون سعي» on a deal with receipts as a settlement of all that was received, after the acknowledgement', async () => {
    deals = [deal(1, { receipts: [{ id: 'r1', amount: '300000.000', date: NOW }] })];
    await showFinance();
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'تعديل السعي' }));
    await giveCode('مراجعة خاصة بالمكتب');
    const dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' });
    fireEvent.click(within(dialog).getByLabelText(/^بدون سعي/));
    expect(within(dialog).queryByText('حالة القبض الآن')).toBeNull();
    expect(dialog.querySelector('.note-banner')!.textContent).toContain('بعد التصحيح يصبح واجب الإرجاع 300,000');
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ السعي' }));
    expect(await within(dialog).findByText('أكد تعديل الاتفاق قبل الحفظ.')).toBeTruthy();
    expect(sent('commission_update')).toEqual([]);

    fireEvent.click(within(dialog).getByLabelText('أؤكد تعديل الاتفاق وإنشاء تسوية بالفرق'));
    expect(within(dialog).queryByText('راجع الحقل المحدد.')).toBeNull(); // the box's generic line goes with the change
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ السعي' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم حفظ سعي المكتب.'));
    expect(sent('commission_update')).toEqual([
      expect.objectContaining({
        id: 'deal-1',
        input: expect.objectContaining({ value: '0', noCommission: true, collection: 'none', acknowledgeSettlement: true, expectedVersion: 1 }),
      }),
    ]);
  });

  it('names the missing base of a pending swap and refuses to save', async () => {
    deals = [deal(1, { type: 'swap', commissionPending: true, fee: '0.000', amount: '0.000' })];
    await showFinance();
    expect(within(rowOf('دار 1')).queryByRole('button', { name: 'تسجيل قبض كامل السعي' })).toBeNull();
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'ضبط السعي' }));
    await giveCode('مراجعة خاصة بالمكتب');
    const dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' });
    expect(dialog.textContent).toContain('النسبة المسجلة جاهزة للمراجعة. اكتب مبلغ الأساس لحساب السعي، ثم اختر حالة القبض واحفظ.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ السعي' }));
    expect(await within(dialog).findByText('مبلغ الأساس يجب أن يكون أكبر من صفر.')).toBeTruthy();
    expect(within(dialog).getByText('راجع الحقل المحدد.')).toBeTruthy();
    expect(sent('commission_update')).toEqual([]);
  });

  it.each([
    ['half the monthly rent over 12 months', 'monthly', '500000', false],
    ['more than the monthly rent', 'monthly', '1500000', true],
    ['a third of a quarterly rent', 'quarterly', '400000', true],
    ['a quarter of a quarterly rent', 'quarterly', '250000', false],
  ] as const)('warns of a rent commission above its rent only against the rent period: %s', async (_name, period, monthly, warned) => {
    deals = [deal(1, { type: 'rent', period, amount: '1000000.000', rate: '0', commissionPending: true, fee: '0.000' })];
    await showFinance();
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'ضبط السعي' }));
    await giveCode('مراجعة خاصة بالمكتب');
    const dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' });
    fireEvent.change(within(dialog).getByLabelText(/السعي الشهري/), { target: { value: monthly } });
    fireEvent.change(within(dialog).getByLabelText(/مدة السعي بالأشهر/), { target: { value: '12' } });
    expect(dialog.textContent!.includes('السعي الشهري أكبر من الإيجار الشهري. تأكد من المبلغ قبل الحفظ.')).toBe(warned);
  });

  it('opens the commission of the focused property once', async () => {
    deals = [deal(1, { commissionPending: true, fee: '0.000' })];
    const { rerender } = await showFinance({ focusPropertyId: 'prop-1' });
    expect(pageCalls()[0].focusProperty).toBe('prop-1');
    await giveCode('مراجعة خاصة بالمكتب');
    const dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تراجع' }));
    rerender(
      <>
        <Finance notify={notify} onOpenProperties={() => undefined} focusPropertyId="prop-1" />
        <FinanceTimeoutPrompt />
      </>,
    );
    await act(async () => vi.advanceTimersByTime(50));
    expect(pageCalls().filter((q) => q.focusProperty !== null)).toHaveLength(1);
    expect(screen.queryByRole('dialog', { name: 'ضبط سعي المكتب' })).toBeNull();
  });

  it('corrects a receipt only after the confirmation', async () => {
    deals = [deal(1, { receipts: [{ id: 'r1', amount: '250000.000', date: NOW }] })];
    await showFinance();
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'الدفعات' }));
    const payments = await screen.findByRole('dialog', { name: 'دفعات سعي المكتب' });
    fireEvent.click(within(payments).getByRole('button', { name: 'تصحيح الدفعة' }));
    await giveCode('التحقق لتصحيح الدفعة');
    const dialog = await screen.findByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
    fireEvent.change(within(dialog).getByLabelText(/المبلغ الصحيح للدفعة/), { target: { value: '200000' } });
    expect(dialog.querySelector('.calculation-summary')!.textContent).toContain('المتبقي للمكتب: 300,000');
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ تصحيح الدفعة' }));
    expect(within(dialog).getByText('أكد مراجعة المبلغ الصحيح قبل الحفظ.')).toBeTruthy();
    expect(sent('receipt_correct')).toEqual([]);
    fireEvent.click(within(dialog).getByLabelText('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ تصحيح الدفعة' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم تصحيح الدفعة وحفظ قيمتها السابقة.'));
    expect(sent('receipt_correct')[0]).toMatchObject({ id: 'deal-1', receiptId: 'r1', amount: '200000', reason: '', expectedVersion: 1 });
    expect(sent('access_revoke').map((p) => p.scope)).toEqual(['receipt-correction:deal-1']);
  });

  it('relists a cancelled deal after the acknowledgement and offers to reopen the ended request', async () => {
    deals = [deal(1, { receipts: [{ id: 'r1', amount: '100000.000', date: NOW }] })];
    core.handlers.property_editor = () => ({ property: { offer: { askingPrice: '26000000.000' } }, rate: null, media: [] });
    core.handlers.clients_list = () => [
      { id: 'c1', name: 'سعد', phone: '07701234567', type: 'sale', propertyType: 'house', max: '0', active: false },
      { id: 'c2', name: 'سعد الثاني', phone: '0770 123 4567', type: 'rent', propertyType: 'house', max: '0', active: true },
    ];
    core.handlers.client_save = (p) => ({ client: p.client });
    const onPropertyChanged = vi.fn();
    await showFinance({ onPropertyChanged });
    fireEvent.click(within(rowOf('دار 1')).getByRole('button', { name: 'إعادة للمعروض' }));
    await giveCode('التحقق لإعادة العقار');
    const dialog = await screen.findByRole('dialog', { name: 'إعادة العقار للمعروض' });
    fireEvent.change(within(dialog).getByLabelText('نوع الإعادة'), { target: { value: 'cancelled' } });
    fireEvent.change(within(dialog).getByLabelText('مصير السعي المقبوض'), { target: { value: 'keep' } });
    fireEvent.change(within(dialog).getByLabelText('سبب الإعادة'), { target: { value: 'تراجع المشتري' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'تأكيد الإعادة' }));
    expect(within(dialog).getByText('أكد مراجعة المقبوض والمتبقي قبل الإعادة.')).toBeTruthy();
    expect(within(dialog).getByText('أكمل الحقول المحددة.')).toBeTruthy();
    fireEvent.click(within(dialog).getByLabelText(/راجعت المقبوض والمتبقي وفرق التسوية/));
    fireEvent.click(within(dialog).getByRole('button', { name: 'تأكيد الإعادة' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('أُلغيت الصفقة وأُعيد العقار؛ حُفظت حركة الأموال للمراجعة.'));
    expect(onPropertyChanged).toHaveBeenCalledWith('prop-1');
    expect(sent('deal_relist')[0]).toMatchObject({ id: 'deal-1', reason: 'تراجع المشتري', options: { kind: 'cancelled', disposition: 'keep', expectedVersion: 1 } });
    const reopen = await screen.findByRole('dialog', { name: 'إعادة فتح طلب الزبون؟' });
    expect(reopen.textContent).toContain('يوجد طلب مفتوح لهذا الرقم باسم «سعد الثاني»');
    fireEvent.click(within(reopen).getByRole('button', { name: 'إعادة الفتح' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('أُعيد فتح طلب سعد.'));
    await waitFor(() => expect(within(rowOf('دار 1')).getByText('صفقة ملغاة')).toBeTruthy());
  });
});
