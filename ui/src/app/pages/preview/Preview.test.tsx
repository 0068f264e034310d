// @vitest-environment jsdom
// The customer preview over the in-memory core: what it shows and never shows, saving
// the photos, copying the advert, and the queue of property sheet prints.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advertText } from '../../../lib';
import { installKeyGuard } from '../../keyGuard';
import { FakeCore, makeProperty, type FakeProperty } from '../../testing/fakeCore';
import { newPageLife } from '../../testing/harness';
import { office } from '../../testing/printFixtures';
import { PublicDetails } from './PublicDetails';
import { COPIED_TEXT, COPY_BY_HAND_TEXT, Preview } from './Preview';

vi.mock('../../../lib/backend', async (importOriginal) =>
  (await import('../../testing/mockBackend')).mockedBackend(importOriginal as never),
);

const mediaEntry = (n: number, kind: 'image' | 'video') => [
  `${String(n).padStart(8, '0')}-1111-4222-8333-abcdefabcdef`,
  `${kind}-${n}`,
  kind,
  kind === 'image' ? 'image/jpeg' : 'video/mp4',
  100,
  'available',
];

let core: FakeCore;
let printAnswers: ((answer: { printed: boolean }) => void)[];

beforeEach(() => {
  HTMLMediaElement.prototype.load = vi.fn(); // jsdom plays no video; a cover video is let go with a load
  core = new FakeCore();
  core.unlocked = true;
  core.office = { ...office, initialized: true };
  printAnswers = [];
  (globalThis as { __QUARN__?: unknown }).__QUARN__ = {
    invoke: vi.fn((command: string) =>
      command === 'quarn_print' ? new Promise((resolve) => printAnswers.push(resolve)) : Promise.resolve(null),
    ),
  };
});
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARN__?: unknown }).__QUARN__;
  vi.restoreAllMocks();
});

async function showPreview(property: FakeProperty, media: ('image' | 'video')[] = []) {
  core.properties = [property];
  core.media = { [property.id]: media.map((kind, i) => mediaEntry(i + 1, kind)) };
  const backend = await newPageLife(core);
  await backend.list();
  const onClose = vi.fn();
  render(<Preview property={property} office={office} onClose={onClose} />);
  return { dialog: screen.getByRole('dialog', { name: 'معاينة العقار' }), onClose };
}

const statusText = (dialog: HTMLElement) => dialog.querySelector('.preview-actions [role=status]')!.textContent;

describe('Preview', () => {
  it('shows the public details of a swap and nothing private', async () => {
    const property = makeProperty(
      1,
      { transactionType: 'swap', askingPrice: '400000000.000', swap: { mode: 'direct' }, swapWanted: 'شقة في زيونة', notes: 'سري: المالك مستعجل' },
      { landmark: 'قرب ساحة الحرية', bedrooms: 4, amenities: ['garage'], services: ['water', 'fiber'] },
      { kind: 'listed', marketStatus: 'reserved' },
    );
    // Private fields a property answer may carry never reach the preview.
    Object.assign(property, { ownerName: 'صاحب سري', ownerPhone: '07709998877', floorPrice: '287654000.000', commissionRate: '2.5' });
    const { dialog } = await showPreview(property);
    const text = dialog.textContent!;
    expect(dialog.querySelector('.price small')!.textContent).toBe('قيمة تقديرية · د.ع');
    expect(dialog.querySelector('.price')!.textContent).toContain('400,000,000');
    expect(dialog.querySelector('.preview-heading h3')!.textContent).toBe('دار سكنية في حي 1');
    expect(dialog.querySelector('.preview-heading p')!.textContent).toBe('قرب ساحة الحرية');
    expect(text).toContain('نوع البدلبدل مباشر — دون فارق سعري');
    expect(dialog.querySelector('.wide-detail')!.textContent).toBe('المطلوب بالمقابلشقة في زيونة');
    expect([...dialog.querySelectorAll('.tag')].map((t) => t.textContent)).toEqual(['كراج', 'ماء', 'fiber']);
    for (const hidden of ['صاحب سري', '07709998877', '287,654,000', '287654000', 'سري: المالك مستعجل', 'محجوز', '2.5']) {
      expect(text).not.toContain(hidden);
    }
  });

  it('shows a quarterly rent with its period and the district when there is no landmark', async () => {
    const { dialog } = await showPreview(makeProperty(2, { transactionType: 'rent', askingPrice: '1500000.000', rentPaymentPeriod: 'quarterly' }));
    expect(dialog.querySelector('.price small')!.textContent).toBe('د.ع كل 3 أشهر');
    expect(dialog.querySelector('.preview-heading p')!.textContent).toBe('حي 2');
  });

  it('lists the mortgage years', async () => {
    const { dialog } = await showPreview(makeProperty(3, { transactionType: 'mortgage', mortgageYears: 2 }));
    expect(dialog.textContent).toContain('مدة الرهنسنتان');
  });

  it.each([
    ['no media', [], false],
    ['only videos', ['video'], false],
    ['a photo after a video', ['video', 'image'], true],
  ] as const)('offers saving the photos with %s', async (_, media, offered) => {
    const { dialog } = await showPreview(makeProperty(4), [...media]);
    expect(within(dialog).queryByRole('button', { name: 'حفظ الصور' }) !== null).toBe(offered);
  });

  it.each([
    ['saved', () => ({ saved: 3 }), 'حُفظت صور العقار (3) في المجلد المختار.'],
    ['cancelled', () => null, ''],
    ['refused', () => { throw { code: 'STORAGE_ERROR', message: 'تعذرت كتابة الصور في المجلد.' }; }, 'تعذرت كتابة الصور في المجلد.'],
  ])('saves the photos to a folder: %s', async (_, answer, shown) => {
    core.handlers.media_export_photos = answer;
    const property = makeProperty(5);
    const { dialog } = await showPreview(property, ['image', 'image', 'image']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ الصور' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'حفظ الصور' })); // ignored while running
    await waitFor(() => expect(within(dialog).getByRole('button', { name: 'حفظ الصور' }).getAttribute('aria-busy')).toBeNull());
    expect(statusText(dialog)).toBe(shown);
    expect(core.calls.filter((c) => c.command === 'media_export_photos').map((c) => c.payload)).toEqual([{ id: property.id, path: '' }]);
  });

  it('copies the advert, or shows it to copy by hand when the clipboard refuses', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const property = makeProperty(6, {}, { landmark: 'قرب الجامع' });
    const { dialog } = await showPreview(property);
    fireEvent.click(within(dialog).getByRole('button', { name: 'نسخ إعلان' }));
    await waitFor(() => expect(statusText(dialog)).toBe(COPIED_TEXT));
    expect(writeText).toHaveBeenCalledWith(advertText(property, office));

    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    fireEvent.click(within(dialog).getByRole('button', { name: 'نسخ إعلان' }));
    await waitFor(() => expect(statusText(dialog)).toBe(COPY_BY_HAND_TEXT));
    const box = within(dialog).getByLabelText('نص الإعلان للنسخ اليدوي') as HTMLTextAreaElement;
    expect(box.value).toBe(advertText(property, office));
    expect([box.readOnly, box.rows]).toEqual([true, 10]);
    const select = vi.spyOn(box, 'select');
    fireEvent.focus(box);
    expect(select).toHaveBeenCalled();
  });

  it('queues each print press behind the one before, and Ctrl+P presses the print action', async () => {
    const removeGuard = installKeyGuard(window, true);
    try {
      const property = makeProperty(7);
      const { dialog } = await showPreview(property);
      const invoke = (globalThis as unknown as { __QUARN__: { invoke: ReturnType<typeof vi.fn> } }).__QUARN__.invoke;
      const prints = () => invoke.mock.calls.filter(([command]) => command === 'quarn_print');
      fireEvent.click(within(dialog).getByRole('button', { name: 'طباعة' }));
      fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
      await waitFor(() => expect(prints()).toHaveLength(1));
      expect(prints()[0][1]).toEqual({ paper: 'a4', fileName: `quarn-property-${property.id.slice(0, 6).toUpperCase()}` });
      expect(document.querySelectorAll('.print-root')).toHaveLength(1);

      printAnswers.shift()!({ printed: true });
      await waitFor(() => expect(prints()).toHaveLength(2));
      printAnswers.shift()!({ printed: false });
      await waitFor(() => expect(document.querySelector('.print-root')).toBeNull());
      expect(prints()).toHaveLength(2);
      expect(core.commands().filter((c) => c === 'office_get')).toHaveLength(2); // read afresh for each print
    } finally {
      removeGuard();
    }
  });
});

describe('PublicDetails', () => {
  it('leaves out the price and the swap terms without prices, but keeps the wanted exchange', async () => {
    const property = makeProperty(8, { transactionType: 'swap', swap: { mode: 'direct' }, swapWanted: 'أرض في المنصور' });
    core.properties = [property];
    await (await newPageLife(core)).list();
    const { container } = render(<PublicDetails property={property} showPrice={false} media={false} />);
    expect(container.querySelector('.price')).toBeNull();
    expect(container.querySelector('.media-gallery')).toBeNull();
    expect(container.textContent).not.toContain('نوع البدل');
    expect(container.textContent).toContain('المطلوب بالمقابلأرض في المنصور');
  });
});
