// @vitest-environment jsdom
// The add form over the in-memory core: filling it in, the checks before anything is
// sent, the similarity question, the files picked in it and the save with its uploads.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeProperty, type FakeCore } from '../../testing/fakeCore';
import { pageFiles } from '../../testing/harness';
import { attachedNames, fillRequired, input, photo, pick, plain, save, signedInPage, type } from '../../testing/propertyForm';
import type { ListProperty, PropertyDraft } from './formModel';
import { PropertyForm } from './PropertyForm';

vi.mock('../../../lib/backend', async (importOriginal) =>
  (await import('../../testing/mockBackend')).mockedBackend(importOriginal as never),
);

let core: FakeCore;
beforeEach(async () => {
  core = await signedInPage();
});
afterEach(() => {
  cleanup();
  pageFiles.clear();
});

function renderForm(props: { properties?: ListProperty[]; onDraft?: (d: PropertyDraft) => void; initialDraft?: PropertyDraft } = {}) {
  const onDone = vi.fn();
  const onPreview = vi.fn();
  const onDirty = vi.fn();
  const view = render(<PropertyForm onCancel={() => undefined} onDone={onDone} onPreview={onPreview} onDirty={onDirty} {...props} />);
  return { ...view, onDone, onPreview, onDirty };
}

const alertText = () => plain(document.querySelector('.property-form .alert')?.textContent);
const saveInput = () => core.calls.find((c) => c.command === 'property_save')?.payload.input as Record<string, any> | undefined;

describe('adding a property', () => {
  it('saves the typed values with three photos, the one made cover first', async () => {
    const { onDone } = renderForm();
    expect(document.activeElement).toBe(screen.getByLabelText('نوع العقار'));
    fillRequired();
    expect(plain(document.querySelector('.amount-preview')?.textContent)).toBe('1,500,000 د.ع');
    expect(plain(document.querySelector('.completion-note')?.textContent)).toBe(
      'يمكن إكمالها لاحقاً: صورة للعقار، النقطة الدالة، الواجهة، النزال، نوع السند. هذه المعلومات لا تمنع الحفظ.',
    );
    pick('اختيار صور أو فيديوهات العقار', [photo('1.jpg'), photo('2.jpg'), photo('3.jpg', 'image/png', 2_621_440)]);
    expect(attachedNames()).toEqual(['1.jpg', '2.jpg', '3.jpg']);
    const third = screen.getAllByRole('listitem')[2];
    fireEvent.click(within(third).getByRole('button', { name: 'تعيين كغلاف' }));
    expect(attachedNames()).toEqual(['3.jpg', '1.jpg', '2.jpg']);
    expect((within(screen.getAllByRole('listitem')[0]).getByRole('button', { name: 'صورة الغلاف' }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('.completion-note')?.textContent).not.toContain('صورة للعقار');

    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const stored = core.properties[0];
    expect(onDone).toHaveBeenCalledWith({ id: stored.id, version: 1 });
    const sent = saveInput()!;
    expect(sent.specifications).toMatchObject({ propertyType: 'apartment', district: 'الكرادة', areaSqm: '250' });
    expect(sent.offer).toEqual({ transactionType: 'sale', askingPrice: '1500000.000', rentPaymentPeriod: null });
    expect([sent.ownerName, sent.ownerPhone, sent.documents, sent.floorPrice, sent.commissionRate]).toEqual(['أبو علي', '07701234567', [], null, null]);
    const names = sent.media.map((id: string) => core.uploads.get(id)!.name);
    expect(names).toEqual(['3.jpg', '1.jpg', '2.jpg']);
    expect(core.publicMedia.get(stored.id)).toEqual(sent.media);
    // The large photo went in three chunks, the others in one each.
    const chunks = core.calls.filter((c) => c.command === 'media_chunk');
    expect(chunks.map((c) => c.payload.offset).sort((a, b) => Number(a) - Number(b))).toEqual([0, 0, 0, 1048576, 2097152]);
    expect(core.calls.every((c) => c.command === 'property_save' || !('operationId' in c.payload))).toBe(true);
  });

  it('sends nothing while fields are wrong, counts them and opens the details that hold one', async () => {
    renderForm();
    fillRequired();
    type(/^المساحة/, '0');
    type(/^اسم المالك/, '');
    const details = document.querySelector('details.more-details') as HTMLDetailsElement;
    expect(details.open).toBe(false);
    type(/^غرف النوم/, '2.5');
    save();
    expect(plain(input(/^المساحة/).closest('.field')!.querySelector('.field-error')!.textContent)).toBe(
      'اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.',
    );
    expect(within(details).getByText('أدخل عدداً صحيحاً غير سالب.')).toBeTruthy();
    expect(details.open).toBe(true);
    const count = screen.getByRole('button', { name: '3 حقول تحتاج تصحيحاً' });
    // Held open while an error sits inside.
    details.open = false;
    fireEvent(details, new Event('toggle'));
    expect(details.open).toBe(true);
    fireEvent.click(count);
    await waitFor(() => expect(document.activeElement).toBe(input(/^المساحة/)));
    expect(core.commands().filter((c) => c.startsWith('media_') || c === 'property_save')).toEqual([]);
    // Correcting a field takes its error away.
    type(/^المساحة/, '250');
    expect(screen.getByRole('button', { name: 'حقلان يحتاجان تصحيحاً' })).toBeTruthy();
  });

  it('refuses a plot of an archived property and opens that property on request', () => {
    const archived = makeProperty(1, {}, { sectionNumber: '12', plotNumber: '034' }, { kind: 'archived', archiveId: 'a1' });
    const { onPreview } = renderForm({ properties: [archived as unknown as ListProperty] });
    fillRequired();
    fireEvent.click(screen.getByText('تفاصيل إضافية (اختيارية)'));
    type(/^رقم المقاطعة/, '١٢');
    type(/^رقم القطعة/, ' 34');
    expect(screen.getByText('فريد داخل المقاطعة.')).toBeTruthy();
    save();
    const message = plain(document.querySelector(`[aria-invalid="true"][id] ~ .field-error`)?.textContent);
    expect(message.endsWith(' · مؤرشف).')).toBe(true);
    expect(message).toContain('القطعة 034 في المقاطعة 12 مسجّلة للعقار');
    const number = archived.id.slice(0, 6).toUpperCase();
    fireEvent.click(screen.getByRole('button', { name: `فتح العقار ${number}` }));
    expect(onPreview).toHaveBeenCalledWith(archived);
    expect(core.commands()).not.toContain('property_save');
  });

  it('asks about similar properties, shows ten of eleven, and saves without asking again', async () => {
    const similar = Array.from({ length: 11 }, (_, i) =>
      makeProperty(i, {}, { propertyType: 'apartment', district: 'الكرادة', landmark: 'قرب الجامع', areaSqm: '250' }),
    );
    const { onDone, onPreview } = renderForm({ properties: similar as unknown as ListProperty[] });
    fillRequired();
    fireEvent.click(screen.getByText('تفاصيل إضافية (اختيارية)'));
    type(/^الوصف الدقيق/, 'قرب الجامع');
    save();
    const dialog = await screen.findByRole('dialog', { name: 'يوجد عقار مشابه — راجع قبل الحفظ' });
    expect(dialog.textContent).toContain('في الدليل 11 سجلاً مشابهاً. قد يكون عقاراً مختلفاً في الموقع نفسه؛ راجعه ثم احفظ إذا تأكدت.');
    expect(within(dialog).getAllByRole('listitem')).toHaveLength(10);
    expect(plain(within(dialog).getAllByRole('listitem')[0].querySelector('small')?.textContent)).toBe(
      'النوع والحي والنقطة الدالة والمساحة نفسها · 250 م² · القطعة — / المقاطعة —',
    );
    expect(dialog.textContent).toContain('تظهر أول 10 نتائج؛ حدّد رقم القطعة والمقاطعة لتقليل التشابه.');
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'عرض العقار الموجود' })[0]);
    expect(onPreview).toHaveBeenCalledWith(similar[0]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'مراجعة بياناتي' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    save();
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'عقار مختلف، حفظ' }));
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(core.commands().filter((c) => c === 'property_save')).toHaveLength(1);
  });

  it('adds only the photo of a pick of a PDF and a photo as documents', () => {
    renderForm();
    pick('إضافة صور السند والهويات', [new File(['%PDF'], 'سند.pdf', { type: 'application/pdf' }), photo('هوية.jpg')]);
    expect(alertText()).toBe('لم يُضف: سند.pdf. تقبل المستندات الخاصة الصور فقط.');
    expect(attachedNames()).toEqual(['هوية.jpg']);
    // Public pictures take videos but not documents; the alert of the earlier pick goes.
    pick('اختيار صور أو فيديوهات العقار', [photo('جولة.mp4', 'video/mp4')]);
    expect(alertText()).toBe('');
    pick('اختيار صور أو فيديوهات العقار', [new File(['x'], 'a.txt', { type: 'text/plain' }), new File(['x'], 'b.doc', { type: 'application/msword' })]);
    expect(alertText()).toBe('لم يُضف: a.txt، b.doc. يقبل البرنامج الصور والفيديو فقط.');
  });
});

describe('a save that fails', () => {
  it('keeps every value when a picked file is gone, and saves once it is picked again', async () => {
    const { onDone } = renderForm();
    fillRequired();
    pick('اختيار صور أو فيديوهات العقار', [photo('a.jpg')]);
    pageFiles.clear(); // the file left the disk
    save();
    await waitFor(() => expect(alertText()).toBe('أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.'));
    expect(input(/^الحي \/ المنطقة/).value).toBe('الكرادة');
    expect(input(/^المساحة/).value).toBe('250 م²');
    expect(input(/^اسم المالك/).value).toBe('أبو علي');
    expect(core.commands()).not.toContain('property_save');
    fireEvent.click(screen.getByRole('button', { name: 'إزالة من المسودة' }));
    pick('اختيار صور أو فيديوهات العقار', [photo('a.jpg')]);
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
  });

  it('shows a refused chunk in the alert and cancels that upload', async () => {
    renderForm();
    fillRequired();
    pick('اختيار صور أو فيديوهات العقار', [photo('a.jpg')]);
    core.refuseNext.set('media_chunk', [{ code: 'STORAGE_ERROR', message: 'تعذر حفظ الملف. تأكد من مساحة القرص.' }]);
    save();
    await waitFor(() => expect(alertText()).toBe('تعذر حفظ الملف. تأكد من مساحة القرص.'));
    await waitFor(() => expect(core.commands()).toContain('media_cancel'));
    expect(core.uploads.size).toBe(0);
    expect(core.commands()).not.toContain('property_save');
  });

  it('keeps every photo after a chunk refused mid-file and uploads only that one again', async () => {
    const { onDone } = renderForm();
    fillRequired();
    const big = 2.5 * 1048576;
    pick('اختيار صور أو فيديوهات العقار', [photo('1.jpg', 'image/jpeg', big), photo('2.jpg', 'image/jpeg', big), photo('3.jpg', 'image/jpeg', big)]);
    let refused = false;
    core.refuseChunk = (name, offset) => {
      if (refused || name !== '2.jpg' || offset !== 1048576) return null;
      refused = true;
      return { code: 'STORAGE_ERROR', message: 'تعذر حفظ الملف. تأكد من مساحة القرص.' };
    };
    save();
    await waitFor(() => expect(alertText()).toBe('تعذر حفظ الملف. تأكد من مساحة القرص.'));
    expect(attachedNames()).toEqual(['1.jpg', '2.jpg', '3.jpg']);
    expect(core.commands()).not.toContain('property_save');
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const begun = core.calls.filter((c) => c.command === 'media_begin').map((c) => c.payload.name);
    expect(begun.sort()).toEqual(['1.jpg', '2.jpg', '2.jpg', '3.jpg']);
    expect(saveInput()!.media.map((id: string) => core.uploads.get(id)!.name)).toEqual(['1.jpg', '2.jpg', '3.jpg']);
    expect(saveInput()!.media.map((id: string) => core.uploads.get(id)!.bytes)).toEqual([big, big, big]);
  });

  it('saves again with the same media ids after the core refused the plot', async () => {
    const { onDone } = renderForm();
    fillRequired();
    pick('اختيار صور أو فيديوهات العقار', [photo('a.jpg'), photo('b.jpg')]);
    core.refuseNext.set('property_save', [
      { code: 'DUPLICATE', message: 'رقم القطعة مسجّل داخل هذه المقاطعة. عدّل السجل الموجود أو استرجعه بدلاً من تكراره.' },
    ]);
    save();
    await waitFor(() => expect(alertText()).toContain('رقم القطعة مسجّل داخل هذه المقاطعة.'));
    const first = saveInput()!.media;
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const saves = core.calls.filter((c) => c.command === 'property_save');
    expect((saves[1].payload.input as Record<string, unknown>).media).toEqual(first);
    expect(core.commands().filter((c) => c === 'media_begin')).toHaveLength(2);
  });

  it('sends no save once the form closed during the uploads', async () => {
    const view = renderForm();
    fillRequired();
    pick('اختيار صور أو فيديوهات العقار', [photo('a.jpg', 'image/jpeg', 3 * 1048576)]);
    let release!: () => void;
    core.holdUntil.set('media_chunk', new Promise<void>((resolve) => (release = resolve)));
    save();
    await waitFor(() => expect(core.commands()).toContain('media_chunk'));
    view.unmount();
    release();
    await waitFor(() => expect(core.commands()).toContain('media_cancel'));
    expect(core.commands().filter((c) => c === 'media_chunk')).toHaveLength(1);
    expect(core.commands()).not.toContain('property_save');
  });
});

describe('a save on its way', () => {
  // Each kind of field the form has: how a change is made and what the field then shows.
  const kinds: { name: string; field: () => HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement; change: (field: HTMLElement) => void; shown: (field: HTMLElement) => unknown }[] = [
    { name: 'limited text', field: () => input(/^الحي \/ المنطقة/), change: (f) => fireEvent.change(f, { target: { value: 'المنصور' } }), shown: (f) => (f as HTMLInputElement).value },
    { name: 'plain text', field: () => input(/^رقم هاتف المالك/), change: (f) => fireEvent.change(f, { target: { value: '07801234567' } }), shown: (f) => (f as HTMLInputElement).value },
    { name: 'money', field: () => input(/^السعر المعلن/), change: (f) => fireEvent.change(f, { target: { value: '2 مليون' } }), shown: (f) => (f as HTMLInputElement).value },
    { name: 'select', field: () => screen.getByLabelText('حالة العقار بالسوق') as HTMLSelectElement, change: (f) => fireEvent.change(f, { target: { value: 'negotiating' } }), shown: (f) => (f as HTMLSelectElement).value },
    { name: 'tick', field: () => screen.getByLabelText('كراج') as HTMLInputElement, change: (f) => fireEvent.click(f), shown: (f) => (f as HTMLInputElement).checked },
    { name: 'text area', field: () => document.querySelector('.property-form .limited-textarea textarea')!, change: (f) => fireEvent.change(f, { target: { value: 'بعد العصر' } }), shown: (f) => (f as HTMLTextAreaElement).value },
  ];
  const readOnly = (field: HTMLElement) =>
    field instanceof HTMLSelectElement || (field as HTMLInputElement).type === 'checkbox' ? field.getAttribute('aria-readonly') === 'true' : (field as HTMLInputElement).readOnly;

  it('keeps every field read-only until it ends, and after a refusal the fields take changes again', async () => {
    const { onDone } = renderForm();
    fillRequired();
    fireEvent.click(screen.getByText('تفاصيل إضافية (اختيارية)'));
    let release!: () => void;
    core.holdUntil.set('property_save', new Promise<void>((resolve) => (release = resolve)));
    core.refuseNext.set('property_save', [{ code: 'DUPLICATE', message: 'رقم القطعة مسجّل داخل هذه المقاطعة.' }]);
    const before = kinds.map((k) => k.shown(k.field()));
    // Enter in a field sends the form: the focus stays there while the save runs.
    const district = input(/^الحي \/ المنطقة/);
    district.focus();
    fireEvent.submit(district.form!);
    await waitFor(() => expect(core.commands()).toContain('property_save'));
    expect(screen.getByRole('button', { name: 'حفظ العقار' }).getAttribute('aria-busy')).toBe('true');
    expect(document.activeElement).toBe(district);
    for (const [i, kind] of kinds.entries()) {
      expect([kind.name, readOnly(kind.field())]).toEqual([kind.name, true]);
      kind.change(kind.field());
      expect([kind.name, kind.shown(kind.field())]).toEqual([kind.name, before[i]]);
    }

    release();
    await waitFor(() => expect(alertText()).toBe('رقم القطعة مسجّل داخل هذه المقاطعة.'));
    for (const [i, kind] of kinds.entries()) {
      expect([kind.name, readOnly(kind.field())]).toEqual([kind.name, false]);
      kind.change(kind.field());
      expect([kind.name, kind.shown(kind.field())]).not.toEqual([kind.name, before[i]]);
    }
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const sent = core.calls.filter((c) => c.command === 'property_save').at(-1)!.payload.input as Record<string, any>;
    expect([sent.specifications.district, sent.ownerPhone, sent.offer.askingPrice, sent.marketStatus, sent.specifications.amenities, sent.offer.notes]).toEqual([
      'المنصور',
      '07801234567',
      '2000000.000',
      'negotiating',
      ['garage'],
      'بعد العصر',
    ]);
  });
});

describe('the form fields', () => {
  it('empties the prices on a change of the transaction, with the note and the rent hint', () => {
    renderForm();
    type(/^السعر المعلن/, '250000000');
    const transaction = screen.getByLabelText('نوع المعاملة');
    fireEvent.change(transaction, { target: { value: 'rent' } });
    expect(input(/^الإيجار \(د\.ع\) \/ شهري/).value).toBe('');
    expect(screen.getByText(/^تغيّر نوع المعاملة أو فترة التسديد؛ أدخل المبلغ الجديد\./)).toBeTruthy();
    expect(screen.getByText('تغيّرت فترة التسديد؛ أدخل المبلغ المتفق عليه من جديد. المبلغ عن فترة: شهري.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('نظام تسديد الإيجار'), { target: { value: 'yearly' } });
    expect(screen.getByText('المبلغ عن فترة: سنوي.')).toBeTruthy();
    fireEvent.change(transaction, { target: { value: 'sale' } });
    expect(screen.getByText(/^تغيّر نوع المعاملة/)).toBeTruthy();
    expect(screen.queryByText(/المبلغ عن فترة/)).toBeNull();
  });

  it('puts the payer message of a swap with a difference under the payer select', () => {
    renderForm();
    fireEvent.change(screen.getByLabelText('نوع المعاملة'), { target: { value: 'swap' } });
    expect(screen.getByLabelText(/^القيمة التقديرية للعقار \(د\.ع\)/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('نوع البدل'), { target: { value: 'difference' } });
    type(/^الفارق السعري/, '5000000');
    save();
    const payer = screen.getByLabelText('من يدفع الفارق؟');
    expect(payer.getAttribute('aria-invalid')).toBe('true');
    expect(payer.closest('.field')!.textContent).toContain('حدد من يدفع الفارق السعري.');
  });

  it('pages nine pictures by eight and keeps the cover the first image', () => {
    renderForm();
    pick('اختيار صور أو فيديوهات العقار', [photo('v.mp4', 'video/mp4'), ...Array.from({ length: 8 }, (_, i) => photo(`${i + 1}.jpg`))]);
    expect(attachedNames()).toHaveLength(8);
    expect(screen.getByText('صفحة 1 من 2')).toBeTruthy();
    // The video is first but the cover is the first image.
    const rows = screen.getAllByRole('listitem');
    expect(within(rows[0]).queryByRole('button', { name: /غلاف/ })).toBeNull();
    expect(within(rows[1]).getByRole('button', { name: 'صورة الغلاف' })).toBeTruthy();
    fireEvent.click(within(rows[1]).getByRole('button', { name: 'إزالة من المسودة' }));
    expect(screen.queryByText(/صفحة \d من/)).toBeNull();
    expect(attachedNames()).toEqual(['v.mp4', '2.jpg', '3.jpg', '4.jpg', '5.jpg', '6.jpg', '7.jpg', '8.jpg']);
    expect(within(screen.getAllByRole('listitem')[1]).getByRole('button', { name: 'صورة الغلاف' })).toBeTruthy();
    expect(pageFiles.size).toBe(8); // the removed picture's URL was released
  });

  it.each([
    ['saved', true],
    ['closed unsaved', false],
  ])('releases every file address it made once it goes, %s', async (_, saved) => {
    const view = renderForm();
    fillRequired();
    pick('اختيار صور أو فيديوهات العقار', [photo('1.jpg'), photo('2.jpg'), photo('v.mp4', 'video/mp4')]);
    expect(pageFiles.size).toBe(3);
    if (saved) {
      save();
      await waitFor(() => expect(view.onDone).toHaveBeenCalled());
    }
    view.unmount();
    await waitFor(() => expect(pageFiles.size).toBe(0));
  });

  it('hands out drafts only after the first change and none after the save', async () => {
    const onDraft = vi.fn();
    const { onDone } = renderForm({ onDraft });
    expect(onDraft).not.toHaveBeenCalled();
    fillRequired();
    expect(onDraft.mock.lastCall![0]).toMatchObject({ version: 1, price: '1500000', rawCounts: { areaSqm: '250 م²' }, name: 'أبو علي' });
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const calls = onDraft.mock.calls.length;
    type(/^اسم المالك/, 'غيره');
    expect(onDraft.mock.calls.length).toBe(calls);
  });
});
