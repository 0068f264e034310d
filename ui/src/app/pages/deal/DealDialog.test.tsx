// @vitest-environment jsdom
// The deal dialog over the in-memory core: the request picker and ending the request,
// the currency switch, field errors, the below-floor path with the private prices, the
// owner's documents, a swap with its counterpart, the close guard and the revocations.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { belowFloorMessage } from '../../../lib';
import { FakeCore, makeProperty, type FakeProperty } from '../../testing/fakeCore';
import { newPageLife, startPages } from '../../testing/harness';
import { DealDialog } from './DealDialog';

vi.mock('../../../lib/backend', async (importOriginal) =>
  (await import('../../testing/mockBackend')).mockedBackend(importOriginal as never),
);

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore();
  core.unlocked = true;
  core.handlers.deal_close_public = () => ({ id: 'deal-1' });
  core.handlers.client_save = (p) => ({ client: p.client });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function request(n: number, patch: Record<string, unknown> = {}) {
  return {
    id: `req-${n}`,
    name: `زبون ${n}`,
    phone: `0780000000${n}`,
    type: 'sale',
    propertyType: 'land',
    period: 'monthly',
    min: '',
    max: '500000000',
    maxArea: '',
    priceAllowance: '',
    areaAllowance: '',
    criteria: {},
    active: true,
    ...patch,
  };
}

async function open(property: FakeProperty, others: FakeProperty[] = []) {
  core.properties = [property, ...others];
  await newPageLife(core);
  const onClose = vi.fn();
  const onDone = vi.fn();
  const view = render(<DealDialog property={property} onClose={onClose} onDone={onDone} />);
  const dialog = () => screen.getAllByRole('dialog').at(-1)!;
  return { view, dialog, onClose, onDone };
}

const field = (label: string) => screen.getByLabelText((text) => text.startsWith(label)) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const closeCalls = () => core.calls.filter((c) => c.command === 'deal_close_public').map((c) => c.payload.input);

async function giveCode() {
  const code = await screen.findByLabelText('رمز المكتب');
  fireEvent.change(code, { target: { value: '1234' } });
  press('متابعة');
}

describe('DealDialog', () => {
  it('links a suiting request first, closes the deal and ends the request', async () => {
    const property = makeProperty(1, { askingPrice: '210000000.000' }, { propertyType: 'house' });
    const suiting = request(9, { propertyType: 'house', name: 'أحمد المطابق', phone: '07701234567' });
    const list = [...[1, 2, 3, 4, 5, 6, 7].map((n) => request(n)), suiting, request(8, { type: 'rent' }), request(10, { active: false })];
    core.handlers.clients_list = () => list;
    const { dialog, onDone } = await open(property);
    expect(screen.getByRole('heading', { name: 'إغلاق صفقة · بيع' })).toBeTruthy();
    expect(field('سعر البيع النهائي').value).toBe('210,000,000');

    press('اختيار من طلبات الزبائن');
    const rows = await within(dialog()).findAllByRole('listitem');
    expect(rows).toHaveLength(6);
    expect(rows[0].textContent).toContain('أحمد المطابق');
    expect(rows[0].textContent).toContain('مطابق لهذا العقار');
    expect(rows[1].textContent).not.toContain('مطابق لهذا العقار');
    expect(dialog().textContent).toContain('تظهر أول 6 طلبات؛ اكتب جزءاً من الاسم أو الرقم لتضييق القائمة.');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: '0780000000' } });
    expect(within(dialog()).getAllByRole('listitem')).toHaveLength(6);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'لا أحد' } });
    expect(dialog().textContent).toContain('لا يوجد طلب بهذا الاسم أو الرقم.');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'المطابق' } });
    press('اختيار طلب أحمد المطابق');
    expect(field('اسم المشتري').value).toBe('أحمد المطابق');
    expect(field('رقم الهاتف').value).toBe('07701234567');
    expect(dialog().textContent).toContain('من طلبات الزبائن: أحمد المطابق');

    press('مراجعة وتثبيت الصفقة');
    const confirmation = await screen.findByRole('dialog', { name: 'تأكيد إغلاق الصفقة' });
    expect(confirmation.textContent).toContain('تُسجَّل المعاملة ضمن العقارات المنجزة، ويتوقف ظهور العقار في المعروضات.');
    expect(confirmation.textContent).not.toContain('بعيد جداً');
    press('تأكيد الصفقة');
    await screen.findByRole('dialog', { name: 'إنهاء طلب الزبون؟' });
    expect(closeCalls()).toEqual([
      { mortgageYears: null, propertyId: property.id, expectedVersion: 1, type: 'sale', amount: '210000000.000', period: 'monthly', buyer: 'أحمد المطابق', phone: '07701234567' },
    ]);
    expect(core.commands().filter((c) => c === 'clients_list')).toHaveLength(1);
    press('إنهاء الطلب');
    await waitFor(() => expect(onDone).toHaveBeenCalledWith({ endedRequest: 'أحمد المطابق' }));
    expect(core.calls.find((c) => c.command === 'client_save')!.payload.client).toMatchObject({ id: 'req-9', active: false });
  });

  it('says so when no open request has the type', async () => {
    core.handlers.clients_list = () => [request(1, { type: 'rent' })];
    const { dialog } = await open(makeProperty(2));
    press('اختيار من طلبات الزبائن');
    expect(await within(dialog()).findByText('لا توجد طلبات زبائن مفتوحة لهذا النوع من المعاملات.')).toBeTruthy();
  });

  it('empties the amount for dollars, restores it for dinars, and warns of the zeros', async () => {
    await open(makeProperty(3, { askingPrice: '210000000.000' }));
    fireEvent.change(field('عملة الصفقة'), { target: { value: 'USD' } });
    expect(field('سعر البيع النهائي ($)').value).toBe('');
    expect(screen.getByText('السعر والسعي والدفعات والوصولات بالدولار، دون تحويل.')).toBeTruthy();
    fireEvent.change(field('عملة الصفقة'), { target: { value: 'IQD' } });
    expect(field('سعر البيع النهائي (د.ع)').value).toBe('210,000,000');

    type('سعر البيع النهائي', '2000000000');
    type('اسم المشتري', 'سعد');
    type('رقم الهاتف', '07701234567');
    press('مراجعة وتثبيت الصفقة');
    const confirmation = await screen.findByRole('dialog', { name: 'تأكيد إغلاق الصفقة' });
    expect(confirmation.textContent).toContain('المبلغ النهائي بعيد جداً عن السعر المعلن (210,000,000). تأكد من عدد الأصفار قبل التأكيد.');
    press('الرجوع للمراجعة');
    expect(screen.queryByRole('dialog', { name: 'تأكيد إغلاق الصفقة' })).toBeNull();
    expect(field('سعر البيع النهائي').value).toBe('2,000,000,000');
    expect(field('اسم المشتري').value).toBe('سعد');
  });

  it('marks the party fields and focuses the first', async () => {
    await open(makeProperty(4));
    type('رقم الهاتف', '123');
    press('مراجعة وتثبيت الصفقة');
    expect(await screen.findByText('اكتب اسم المشتري.')).toBeTruthy();
    expect(screen.getByText(/رقم الهاتف غير صحيح/)).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(field('اسم المشتري')));
    expect(screen.queryByRole('dialog', { name: 'تأكيد إغلاق الصفقة' })).toBeNull();
  });

  it('shows the private prices from the below-floor refusal and keeps the typed amount', async () => {
    const floor = { code: 'BELOW_FLOOR', message: 'أقل من أدنى سعر' };
    core.refuseNext.set('deal_close_public', [floor, floor]);
    core.handlers.property_prices = () => ({ advertisedPrice: '210000000.000', floorPrice: '200000000.000' });
    const { dialog } = await open(makeProperty(5, { askingPrice: '210000000.000' }));
    type('سعر البيع النهائي', '150000000');
    type('اسم المشتري', 'سعد');
    type('رقم الهاتف', '07701234567');
    press('مراجعة وتثبيت الصفقة');
    press('تأكيد الصفقة');
    await waitFor(() => expect(dialog().querySelector('.alert')?.textContent).toBe(`${belowFloorMessage(false)}عرض أدنى سعر مقبول`));
    press('عرض أدنى سعر مقبول');
    await giveCode();
    expect(await screen.findByText('الأسعار الخاصة')).toBeTruthy();
    expect(dialog().textContent).toContain('200,000,000');
    expect(screen.queryByRole('button', { name: 'عرض أدنى سعر مقبول' })).toBeNull();
    press('مراجعة وتثبيت الصفقة');
    press('تأكيد الصفقة');
    await waitFor(() => expect(dialog().querySelector('.alert')?.textContent).toBe(belowFloorMessage(true)));
    expect(field('سعر البيع النهائي').value).toBe('150,000,000');
    expect(core.grants.has(`prices:${core.properties[0].id}`)).toBe(true);
  });

  it('shows the owner and blurred documents, with the sharp one only in its viewer', async () => {
    const property = makeProperty(6);
    core.handlers.property_owner = () => ({
      ownerName: 'مالك تجريبي 1',
      ownerPhone: '07000000000',
      files: [{ id: 'doc-1', name: 'سند.jpg', kind: 'image', mime: 'image/jpeg', bytes: 10, availability: 'ready' }],
    });
    const { dialog } = await open(property);
    press('بيانات المالك');
    await giveCode();
    expect(await screen.findByText('مالك تجريبي 1')).toBeTruthy();
    expect(screen.getByAltText('مستند خاص مشوش').closest('.private-files')).toBeTruthy();
    press('استعراض');
    const viewer = await screen.findByRole('dialog', { name: 'سند.jpg' });
    expect(within(viewer).getByAltText('صورة مستند المالك').getAttribute('src')).toBe('quarn://localhost/media/doc-1');
    expect(within(viewer).getByText('حفظ نسخة')).toBeTruthy();
    fireEvent.click(within(viewer).getByRole('button', { name: 'إغلاق النافذة' }));
    press('إخفاء بيانات المالك');
    expect(dialog().textContent).not.toContain('مالك تجريبي 1');
    await waitFor(() => expect(core.calls.some((c) => c.command === 'access_revoke' && c.payload.scope === `owner:${property.id}`)).toBe(true));
  });

  it('closes a swap with its counterpart and reports the pair', async () => {
    const property = makeProperty(7, { transactionType: 'swap', askingPrice: '185000000.000', swap: { mode: 'direct' } });
    const other = makeProperty(8, { transactionType: 'sale' }, { district: 'الحارثية', areaSqm: '180' });
    const rented = makeProperty(9, { transactionType: 'rent' });
    const reserved = makeProperty(10, {}, {}, { kind: 'listed', marketStatus: 'reserved' });
    core.handlers.property_owner = () => ({ ownerName: 'صاحب البدل', ownerPhone: '07711112222', files: [] });
    const { dialog, onDone } = await open(property, [other, rented, reserved]);
    expect(screen.queryByLabelText(/القيمة التقديرية للعقار/)).toBeNull();
    const candidates = await within(dialog()).findAllByRole('button', { name: 'اختيار العقار' });
    expect(candidates).toHaveLength(1);
    fireEvent.click(candidates[0]);
    expect(dialog().textContent).toContain('دار سكنية · الحارثية · 180 م²');
    press('بيانات المالك');
    await giveCode();
    expect(await screen.findByText(' لا توجد مستندات مرفقة.', { normalizer: (t) => t })).toBeTruthy();
    press('استخدام بيانات المالك المحفوظة');
    type('اسم الطرف المقابل', 'زيد');
    type('رقم الهاتف', '07801112233');
    press('مراجعة وتثبيت الصفقة');
    const confirmation = await screen.findByRole('dialog', { name: 'تأكيد إغلاق الصفقة' });
    expect(confirmation.textContent).toContain('يُغلق معه في صفقة ثانية طرفها صاحب البدل، ولكل صفقة سعيها.');
    expect(confirmation.textContent).toContain('بدل مباشر — دون فارق سعري');
    press('تأكيد الصفقة');
    await waitFor(() => expect(onDone).toHaveBeenCalledWith({ pairedPropertyId: other.id }));
    expect(closeCalls()[0]).toMatchObject({
      amount: '185000000.000',
      counterpart: { propertyId: other.id, expectedVersion: 1, buyer: 'صاحب البدل', phone: '07711112222' },
    });
  });

  it('takes both listings of a swap pair off the directory', async () => {
    window.scrollTo = () => undefined;
    HTMLCanvasElement.prototype.getContext = (() => null) as never;
    const property = makeProperty(12, { transactionType: 'swap', askingPrice: '185000000.000', swap: { mode: 'direct' } }, { district: 'البياع' });
    const other = makeProperty(13, { transactionType: 'sale' }, { district: 'الحارثية' });
    core.properties = [property, other];
    core.unlocked = false;
    core.rulesVersion = 2;
    core.handlers.deal_close_public = (p) => {
      const input = p.input as { propertyId: string; counterpart: { propertyId: string } };
      for (const [id, deal] of [[input.propertyId, 'deal-a'], [input.counterpart.propertyId, 'deal-b']]) {
        const closed = core.properties.find((x) => x.id === id)!;
        closed.state = { kind: 'closed', currentDealId: deal, transactionType: 'swap' };
        closed.version += 1;
      }
      return { id: 'deal-a', pairId: 'deal-b' };
    };
    await startPages(core);
    fireEvent.change(await screen.findByLabelText(/رمز المكتب/), { target: { value: '1234' } });
    fireEvent.click(screen.getByRole('button', { name: /الدخول إلى البرنامج/ }));
    const card = (await screen.findAllByRole('article')).find((a) => a.textContent!.includes('البياع'))!;
    fireEvent.click(within(card).getByRole('button', { name: /إغلاق صفقة/ }));
    // The dialog's module loads first, which takes a while on a busy machine.
    fireEvent.click(await screen.findByRole('button', { name: 'اختيار العقار' }, { timeout: 15_000 }));
    type('اسم مالك هذا العقار', 'صاحب البياع');
    type('رقم هاتف المالك', '07712345678');
    type('اسم الطرف المقابل', 'زيد');
    type('رقم الهاتف', '07801112233');
    press('مراجعة وتثبيت الصفقة');
    press('تأكيد الصفقة');
    expect(await screen.findByText('أُغلق العقاران بصفقتي بدل ونُقلتا إلى السعي والمقبوضات.')).toBeTruthy();
    await waitFor(() => expect(screen.queryAllByRole('article')).toHaveLength(0));
  }, 60_000);

  it('asks before closing a changed form and revokes both scopes when it closes', async () => {
    const property = makeProperty(11);
    const { view, onClose } = await open(property);
    press('تراجع');
    expect(onClose).toHaveBeenCalledTimes(1);
    type('اسم المشتري', 'س');
    press('تراجع');
    expect(await screen.findByRole('dialog', { name: 'تغييرات غير محفوظة' })).toBeTruthy();
    press('إغلاق دون حفظ');
    expect(onClose).toHaveBeenCalledTimes(2);
    view.unmount();
    await waitFor(() =>
      expect(core.calls.filter((c) => c.command === 'access_revoke').map((c) => c.payload.scope)).toEqual([
        `owner:${property.id}`,
        `prices:${property.id}`,
      ]),
    );
  });
});
