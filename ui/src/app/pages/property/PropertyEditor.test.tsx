// @vitest-environment jsdom
// The edit mode of the property form over the in-memory core: loading, the owner and
// price sections behind the office code, a transaction change that waits for the
// code, stale versions, stored photos, and the grants handed back on leaving.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeId, makeProperty, type FakeCore, type FakeProperty } from '../../testing/fakeCore';
import { pageFiles } from '../../testing/harness';
import { attachedNames, photo, pick, plain, signedInPage, type } from '../../testing/propertyForm';
import type { ListProperty } from './formModel';
import { PropertyForm } from './PropertyForm';

vi.mock('../../../lib/backend', async (importOriginal) =>
  (await import('../../testing/mockBackend')).mockedBackend(importOriginal as never),
);

const CHANGED = 'تغيّر العقار. افتح آخر نسخة قبل التعديل.';
let core: FakeCore;
let stored: FakeProperty;

beforeEach(async () => {
  core = await signedInPage();
  stored = makeProperty(1, { askingPrice: '150000000.000' }, { district: 'الكرادة', areaSqm: '250' });
  core.properties.push(stored);
  core.owners.set(stored.id, { name: 'أبو علي', phone: '07701234567' });
  core.floors.set(stored.id, '120000000.000');
  core.rates.set(stored.id, '2.5');
  core.documents.set(stored.id, [storedMedia(stored.id, 'سند.jpg', 'document')]);
});
afterEach(() => {
  cleanup();
  pageFiles.clear();
});

function storedMedia(propertyId: string, name: string, role = 'public'): string {
  const id = fakeId();
  core.uploads.set(id, { id, name, mime: 'image/jpeg', role, bytes: 10, status: 'attached', propertyId } as never);
  return id;
}

function renderEditor(property: ListProperty = { ...stored }) {
  const onDone = vi.fn();
  const onConflict = vi.fn();
  const onCancel = vi.fn();
  const view = render(<PropertyForm property={property} onCancel={onCancel} onDone={onDone} onConflict={onConflict} onDirty={() => undefined} />);
  return { ...view, onDone, onConflict, onCancel };
}

const saveButton = () => screen.getByRole('button', { name: 'حفظ التعديلات' }) as HTMLButtonElement;
const alertText = () => plain(document.querySelector('.property-form .alert')?.textContent);
const lastSave = () => core.calls.filter((c) => c.command === 'property_save').at(-1)?.payload.input as Record<string, any>;
const loaded = () => waitFor(() => expect(saveButton().disabled).toBe(false));
const revoked = () => core.calls.filter((c) => c.command === 'access_revoke').map((c) => c.payload.scope);

async function giveCode(code: string) {
  const dialog = await screen.findByRole('dialog');
  fireEvent.change(within(dialog).getByLabelText('رمز المكتب'), { target: { value: code } });
  fireEvent.click(within(dialog).getByRole('button', { name: 'متابعة' }));
}

describe('editing a property', () => {
  it('stays unsaveable until the editor data arrive, then saves a new price without owner keys', async () => {
    let release!: () => void;
    core.holdUntil.set('property_editor', new Promise<void>((r) => (release = r)));
    const { onDone, unmount } = renderEditor();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('تعديل العقار');
    expect(saveButton().disabled).toBe(true);
    expect((screen.getByLabelText(/^نسبة المكتب/) as HTMLInputElement).disabled).toBe(true);
    expect(document.querySelectorAll('input[type=file]')[0]).toHaveProperty('disabled', true);
    expect(screen.queryByLabelText(/^اسم المالك/)).toBeNull();
    expect(screen.queryByLabelText(/^أدنى سعر مقبول/, { selector: 'input' })).toBeNull();
    release();
    await loaded();
    expect((screen.getByLabelText(/^نسبة المكتب/) as HTMLInputElement).value).toBe('2.5');

    type(/^السعر المعلن/, '175000000');
    fireEvent.click(saveButton());
    await waitFor(() => expect(onDone).toHaveBeenCalledWith({ id: stored.id, version: 2 }));
    const sent = lastSave();
    expect(sent.expectedVersion).toBe(1);
    expect(sent.offer.askingPrice).toBe('175000000.000');
    expect(sent.commissionRate).toBe('2.5');
    for (const key of ['ownerName', 'ownerPhone', 'documents', 'floorPrice']) expect(key in sent).toBe(false);
    expect(core.owners.get(stored.id)).toEqual({ name: 'أبو علي', phone: '07701234567' });
    expect(core.floors.get(stored.id)).toBe('120000000.000');
    expect(core.documents.get(stored.id)).toHaveLength(1);

    expect(revoked()).toEqual([]);
    unmount();
    await waitFor(() => expect(revoked()).toEqual([`owner:${stored.id}`, `prices:${stored.id}`]));
  });

  it('opens the owner section only with the right code and then saves the owner fields', async () => {
    const { onDone } = renderEditor();
    await loaded();
    fireEvent.click(screen.getByRole('button', { name: 'عرض بيانات المالك' }));
    expect((await screen.findByRole('dialog')).textContent).toContain('بيانات المالك');
    await giveCode('0000');
    await waitFor(() => expect(plain(screen.getByRole('dialog').textContent)).toContain('الرمز غير صحيح'));
    expect(screen.queryByLabelText(/^اسم المالك/)).toBeNull();
    await giveCode('1234');
    await waitFor(() => expect((screen.getByLabelText(/^اسم المالك/) as HTMLInputElement).value).toBe('أبو علي'));
    expect((screen.getByLabelText(/^رقم هاتف المالك/) as HTMLInputElement).value).toBe('07701234567');
    expect(attachedNames()).toEqual(['سند.jpg']);
    expect(screen.queryByRole('dialog')).toBeNull();

    type(/^اسم المالك/, 'أم علي');
    fireEvent.click(screen.getByRole('button', { name: 'إزالة من المسودة' }));
    fireEvent.click(saveButton());
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect([lastSave().ownerName, lastSave().ownerPhone, lastSave().documents]).toEqual(['أم علي', '07701234567', []]);
    expect('floorPrice' in lastSave()).toBe(false);
  });

  it('holds a sale-to-rent change for the prices code and then empties both prices', async () => {
    const { onDone } = renderEditor();
    await loaded();
    const select = screen.getByLabelText('نوع المعاملة') as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'rent' } });
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('التحقق لتغيير المعاملة وإعادة ضبط الأسعار');
    expect(select.value).toBe('sale');
    fireEvent.click(within(dialog).getByRole('button', { name: 'تراجع' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(select.value).toBe('sale');
    expect(core.calls.some((c) => c.command === 'property_prices')).toBe(false);

    fireEvent.change(select, { target: { value: 'rent' } });
    await giveCode('1234');
    await waitFor(() => expect(screen.getByLabelText(/^أدنى سعر مقبول/, { selector: 'input' })).toBeTruthy());
    expect(select.value).toBe('rent');
    expect((screen.getByLabelText(/^الإيجار/) as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText(/^أدنى سعر مقبول/, { selector: 'input' }) as HTMLInputElement).value).toBe('');
    expect(document.querySelector('.note-banner')?.textContent).toContain('أدنى سعر مقبول السابق لا يُنقل');

    type(/^الإيجار/, '750000');
    fireEvent.click(saveButton());
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(lastSave().floorPrice).toBeNull();
    expect(lastSave().offer).toMatchObject({ transactionType: 'rent', rentPaymentPeriod: 'monthly', askingPrice: '750000.000' });
  });

  it('shows the stored floor price after the prices code, and a period change then resets at once', async () => {
    core.properties[0] = stored = { ...stored, offer: { transactionType: 'rent', askingPrice: '900000.000', rentPaymentPeriod: 'monthly' } };
    renderEditor();
    await loaded();
    fireEvent.click(screen.getByRole('button', { name: 'أدنى سعر مقبول' }));
    expect((await screen.findByRole('dialog')).textContent).toContain('أدنى سعر مقبول');
    await giveCode('1234');
    await waitFor(() => expect(screen.getByLabelText(/^أدنى سعر مقبول/, { selector: 'input' })).toBeTruthy());
    expect(core.calls.filter((c) => c.command === 'property_prices')).toHaveLength(1);
    fireEvent.change(screen.getByLabelText('نظام تسديد الإيجار'), { target: { value: 'yearly' } });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect((screen.getByLabelText(/^الإيجار/) as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['عرض بيانات المالك', /^اسم المالك/],
    ['أدنى سعر مقبول', /^أدنى سعر مقبول/],
  ])('moves the focus from "%s" to the field it opens, not to the page heading', async (button, field) => {
    renderEditor();
    await loaded();
    const unlock = screen.getByRole('button', { name: button });
    unlock.focus();
    fireEvent.click(unlock);
    await giveCode('1234');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(field, { selector: 'input' })));
    // A later change of the page does not take it away again.
    type(/^الحي \/ المنطقة/, 'المنصور');
    expect(document.activeElement).toBe(screen.getByLabelText(field, { selector: 'input' }));
  });

  it('keeps every value on a stale version, fails the same way again, and tells the workspace', async () => {
    const { onConflict, onDone } = renderEditor();
    await loaded();
    stored.version = 2; // another writer saved meanwhile
    type(/^الحي \/ المنطقة/, 'المنصور');
    type(/^السعر المعلن/, '180000000');
    for (let i = 1; i <= 2; i++) {
      fireEvent.click(saveButton());
      await waitFor(() => expect(onConflict).toHaveBeenCalledTimes(i));
      expect(alertText()).toBe(CHANGED);
    }
    expect(onConflict).toHaveBeenCalledWith(stored.id);
    expect((screen.getByLabelText(/^الحي \/ المنطقة/) as HTMLInputElement).value).toBe('المنصور');
    expect(onDone).not.toHaveBeenCalled();
    cleanup();
    // Opened again from the refreshed row, the same change saves.
    const again = renderEditor({ ...stored });
    await loaded();
    type(/^السعر المعلن/, '180000000');
    fireEvent.click(saveButton());
    await waitFor(() => expect(again.onDone).toHaveBeenCalledWith({ id: stored.id, version: 3 }));
  });

  it('cannot be saved when the editor data are refused, and only cancelling leaves', async () => {
    core.refuseNext.set('property_editor', [{ code: 'NOT_FOUND', message: 'العقار غير موجود.' }]);
    const { onCancel } = renderEditor();
    await waitFor(() => expect(alertText()).toBe('العقار غير موجود.'));
    expect(saveButton().disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'عرض بيانات المالك' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    expect(onCancel).toHaveBeenCalled();
  });

  it('leaves the owner section closed with the message when the owner data are refused', async () => {
    core.refuseNext.set('property_owner', [{ code: 'SESSION_LOCKED', message: 'البرنامج مقفل. أدخل رمز المكتب.' }]);
    renderEditor();
    await loaded();
    fireEvent.click(screen.getByRole('button', { name: 'عرض بيانات المالك' }));
    await giveCode('1234');
    await waitFor(() => expect(alertText()).toBe('البرنامج مقفل. أدخل رمز المكتب.'));
    expect(screen.queryByLabelText(/^اسم المالك/)).toBeNull();
    expect(screen.getByRole('button', { name: 'عرض بيانات المالك' })).toBeTruthy();
  });

  it('lists thirty stored photos eight a page, moves the cover on removal and saves the ids in order', async () => {
    const ids = Array.from({ length: 30 }, (_, i) => storedMedia(stored.id, `صورة ${i + 1}.jpg`));
    core.publicMedia.set(stored.id, ids);
    const { onDone } = renderEditor();
    await loaded();
    expect(attachedNames()).toEqual(ids.slice(0, 8).map((_, i) => `صورة ${i + 1}.jpg`));
    const thumb = document.querySelector('.attachment-list img')!.getAttribute('src');
    expect(thumb).toBe(`quarn://localhost/media/${ids[0]}?size=card`);
    const first = screen.getAllByRole('listitem')[0];
    expect(within(first).getByRole('button', { name: 'صورة الغلاف' })).toBeTruthy();
    fireEvent.click(within(first).getByRole('button', { name: 'إزالة من المسودة' }));
    expect(within(screen.getAllByRole('listitem')[0]).getByRole('button', { name: 'صورة الغلاف' })).toBeTruthy();
    expect(attachedNames()[0]).toBe('صورة 2.jpg');
    pick('اختيار صور أو فيديوهات العقار', [photo('جديدة.jpg')]);
    fireEvent.click(saveButton());
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const media = lastSave().media as string[];
    expect(media.slice(0, 29)).toEqual(ids.slice(1));
    expect(core.uploads.get(media[29])!.name).toBe('جديدة.jpg');
    expect(core.calls.filter((c) => c.command === 'media_begin')).toHaveLength(1);
  });

  it('revokes both grants when it closes with the owner section open', async () => {
    const { unmount } = renderEditor();
    await loaded();
    fireEvent.click(screen.getByRole('button', { name: 'عرض بيانات المالك' }));
    await giveCode('1234');
    await waitFor(() => expect(screen.getByLabelText(/^اسم المالك/)).toBeTruthy());
    expect(core.grants.has(`owner:${stored.id}`)).toBe(true);
    await act(async () => unmount());
    await waitFor(() => expect(core.grants.size).toBe(0));
  });
});
