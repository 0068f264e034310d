// @vitest-environment jsdom
// The gallery and its viewer, the fallback box and the save-a-copy link, over the
// in-memory core.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { PageMediaItem } from '../../lib';
import { FakeCore } from '../testing/fakeCore';
import { newPageLife } from '../testing/harness';
import { FALLBACK_TEXT } from './MediaItemView';
import { MediaGallery, mediaItemLabel } from './MediaGallery';
import { DOCUMENT_CODE_TEXT, SAVED_COPY_TEXT, SaveCopyLink } from './SaveCopyLink';

vi.mock('../../lib/backend', async (importOriginal) =>
  (await import('../testing/mockBackend')).mockedBackend(importOriginal as never),
);

const mediaId = (n: number) => `${String(n).padStart(8, '0')}-1111-4222-8333-abcdefabcdef`;
const stored = (n: number, kind: 'image' | 'video' = 'image'): PageMediaItem => ({
  id: mediaId(n),
  name: kind === 'image' ? `photo-${n}.jpg` : `tour-${n}.mp4`,
  url: `quarn://localhost/media/${mediaId(n)}`,
  kind,
});
const TITLE = 'دار سكنية في الكرادة';

let core: FakeCore;
beforeEach(async () => {
  core = new FakeCore();
  core.unlocked = true;
  await newPageLife(core);
  HTMLMediaElement.prototype.pause = vi.fn();
  HTMLMediaElement.prototype.play = vi.fn(() => Promise.resolve());
  HTMLMediaElement.prototype.load = vi.fn();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const status = () => screen.getByRole('region', { name: 'صور وفيديوهات العقار' }).querySelector('.media-navigation [role=status]')!.textContent;

describe('MediaGallery', () => {
  it('shows the cover at preview size and steps through the items', () => {
    render(<MediaGallery items={[stored(1), stored(2), stored(3)]} title={TITLE} />);
    expect(status()).toBe('صورة · 1 / 3');
    const cover = screen.getByRole('button', { name: `تكبير صورة 1 من 3: ${TITLE}` });
    const image = cover.querySelector('img')!;
    expect(image.getAttribute('src')).toBe(`${stored(1).url}?size=preview`);
    expect([image.getAttribute('width'), image.getAttribute('height'), image.getAttribute('loading')]).toEqual(['1600', '900', 'lazy']);
    expect(image.getAttribute('title')).toBe('photo-1.jpg');
    expect((screen.getByRole('button', { name: 'السابق' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'التالي' }));
    fireEvent.click(screen.getByRole('button', { name: 'التالي' }));
    expect(status()).toBe('صورة · 3 / 3');
    expect((screen.getByRole('button', { name: 'التالي' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'السابق' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows a house icon and no actions without items', () => {
    const { container } = render(<MediaGallery items={[]} title={TITLE} />);
    expect(container.querySelector('.preview-cover.icon-only svg')).not.toBeNull();
    expect(container.querySelector('.media-navigation')).toBeNull();
  });

  it('labels a single item as the property\'s, without previous and next', () => {
    render(<MediaGallery items={[stored(1, 'video')]} />);
    expect(status()).toBe('فيديو · 1 / 1');
    expect(screen.queryByRole('button', { name: 'التالي' })).toBeNull();
    expect(screen.getByLabelText('فيديو العقار').tagName).toBe('VIDEO');
    expect(screen.queryByText('حفظ')).toBeNull(); // a video offers no save link under the cover
  });

  it.each([
    [stored(1), 0, 3, TITLE, `صورة 1 من 3: ${TITLE}`],
    [stored(1, 'video'), 1, 2, undefined, 'فيديو 2 من 2'],
    [stored(1), 0, 1, undefined, 'صورة العقار'],
  ])('labels %#', (item, index, count, title, label) => {
    expect(mediaItemLabel(item, index, count, title)).toBe(label);
  });

  it('fits a photo from its preview size and loads the file itself only for the photo shown at natural size', () => {
    render(<MediaGallery items={[stored(1), stored(2), stored(3)]} title={TITLE} />);
    fireEvent.click(screen.getByRole('button', { name: 'عرض مكبّر' }));
    const viewer = screen.getByRole('dialog', { name: 'عرض الصورة بالحجم الكامل' });
    expect(within(viewer).getByText('1 / 3')).toBeTruthy();
    const FIT = 'الملف كاملاً دون قص';
    const NATURAL = 'الصورة بحجمها الأصلي؛ مرّر لاستعراض التفاصيل';
    const steps: [string | null, string, string, boolean][] = [
      [null, FIT, `${stored(1).url}?size=preview`, false],
      ['الحجم الأصلي', NATURAL, stored(1).url, true],
      ['التالي', FIT, `${stored(2).url}?size=preview`, false], // moving on leaves the natural size
      ['الحجم الأصلي', NATURAL, stored(2).url, true],
      ['ملاءمة الشاشة', FIT, `${stored(2).url}?size=preview`, false],
    ];
    for (const [press, stageLabel, src, natural] of steps) {
      if (press) fireEvent.click(within(viewer).getByRole('button', { name: press }));
      const stage = within(viewer).getByLabelText(stageLabel);
      const image = stage.querySelector('img')!;
      expect([image.getAttribute('src'), stage.classList.contains('natural-size'), image.hasAttribute('width')]).toEqual([src, natural, !natural]);
      // The file itself is asked for the photo shown at natural size and nowhere else.
      const originals = [...document.querySelectorAll('img')].map((i) => i.getAttribute('src')).filter((url) => !url!.endsWith('?size=preview'));
      expect(originals).toEqual(natural ? [src] : []);
    }
    fireEvent.click(within(viewer).getByRole('button', { name: 'إغلاق النافذة' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(status()).toBe('صورة · 2 / 3'); // the gallery follows the viewer
  });

  it('keeps a busy mark over a photo until it is loaded and decoded, and none over the fallback box', async () => {
    let decoded = () => undefined as void;
    Object.defineProperty(HTMLImageElement.prototype, 'decode', {
      configurable: true,
      value: () => new Promise<void>((resolve) => (decoded = resolve)),
    });
    onTestFinished(() => {
      delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    });
    render(<MediaGallery items={[stored(1), stored(2)]} title={TITLE} />);
    const busy = (place: Element) => [place.querySelector('img')?.getAttribute('aria-busy') ?? null, place.querySelector('.media-busy .spin') !== null];
    const cover = document.querySelector('.preview-cover')!;
    expect(busy(cover)).toEqual(['true', true]);
    fireEvent.load(cover.querySelector('img')!);
    expect(busy(cover)).toEqual(['true', true]); // loaded, not yet decoded
    decoded();
    await waitFor(() => expect(busy(cover)).toEqual([null, false]));
    expect(cover.querySelector('img')!.classList.contains('media-loading')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'عرض مكبّر' }));
    const stage = within(screen.getByRole('dialog')).getByLabelText('الملف كاملاً دون قص');
    expect(busy(stage)).toEqual(['true', true]);
    fireEvent.load(stage.querySelector('img')!);
    decoded();
    await waitFor(() => expect(busy(stage)).toEqual([null, false]));
    // The next photo starts busy again, and one that fails shows the fallback box alone.
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'التالي' }));
    expect(busy(stage)).toEqual(['true', true]);
    fireEvent.error(stage.querySelector('img')!);
    expect(stage.querySelector('.media-fallback')!.textContent).toContain(FALLBACK_TEXT);
    expect(busy(stage)).toEqual([null, false]);
  });

  it('lets a picture go when it leaves: on a step, when the viewer closes and with the gallery', () => {
    const { unmount } = render(<MediaGallery items={[stored(1), stored(2, 'video'), stored(3)]} title={TITLE} />);
    const load = HTMLMediaElement.prototype.load;
    const cover = document.querySelector('.preview-cover img')!;
    fireEvent.click(screen.getByRole('button', { name: 'عرض مكبّر' }));
    const viewer = screen.getByRole('dialog');
    const first = viewer.querySelector('.media-stage img')!;
    fireEvent.click(within(viewer).getByRole('button', { name: 'الحجم الأصلي' }));
    const natural = viewer.querySelector('.media-stage img')!;
    fireEvent.click(within(viewer).getByRole('button', { name: 'التالي' }));
    const video = viewer.querySelector('.media-stage video')!;
    fireEvent.click(within(viewer).getByRole('button', { name: 'التالي' }));
    const third = viewer.querySelector('.media-stage img')!;
    expect([first, natural, video].map((gone) => gone.hasAttribute('src'))).toEqual([false, false, false]);
    // The players of the viewer's video and of the cover's, which followed it, torn down.
    expect(load).toHaveBeenCalledTimes(2);
    expect(third.hasAttribute('src')).toBe(true);

    fireEvent.click(within(viewer).getByRole('button', { name: 'إغلاق النافذة' }));
    expect(third.hasAttribute('src')).toBe(false);
    // The gallery followed the viewer to the third item: the first cover is gone too.
    expect(cover.hasAttribute('src')).toBe(false);
    const shown = document.querySelector('.preview-cover img')!;
    expect(shown.getAttribute('src')).toBe(`${stored(3).url}?size=preview`);
    unmount();
    expect(shown.hasAttribute('src')).toBe(false);
  });

  it('carries a playing cover video into the viewer and its position back', () => {
    render(<MediaGallery items={[stored(1, 'video'), stored(2)]} />);
    const cover = screen.getByLabelText('فيديو 1 من 2') as HTMLVideoElement;
    expect(cover.getAttribute('preload')).toBe('none');
    Object.defineProperty(cover, 'paused', { configurable: true, value: false });
    cover.currentTime = 12;
    cover.muted = true;
    fireEvent.click(screen.getByRole('button', { name: 'عرض مكبّر' }));
    expect(cover.pause).toHaveBeenCalled();

    const viewer = screen.getByRole('dialog', { name: 'عرض الفيديو بالحجم الكامل' });
    const video = viewer.querySelector('video')!;
    expect(video.getAttribute('preload')).toBe('metadata');
    expect(within(viewer).queryByRole('button', { name: 'الحجم الأصلي' })).toBeNull();
    fireEvent.loadedMetadata(video);
    expect(video.currentTime).toBe(12);
    expect(video.muted).toBe(true);
    expect(video.play).toHaveBeenCalled();

    video.currentTime = 30;
    Object.defineProperty(cover, 'readyState', { configurable: true, value: 1 });
    fireEvent.click(within(viewer).getByRole('button', { name: 'إغلاق النافذة' }));
    expect(cover.currentTime).toBe(30);
  });

  it('gives the focus back to the cover when the viewer closes', () => {
    render(<MediaGallery items={[stored(1), stored(2)]} title={TITLE} />);
    fireEvent.click(screen.getByRole('button', { name: 'عرض مكبّر' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'إغلاق النافذة' }));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: `تكبير صورة 1 من 2: ${TITLE}` }));
  });

  it('opens the viewer from a click on the cover video above its controls only', () => {
    render(<MediaGallery items={[stored(1, 'video')]} />);
    const cover = screen.getByLabelText('فيديو العقار');
    vi.spyOn(cover, 'getBoundingClientRect').mockReturnValue({ top: 0, bottom: 220 } as DOMRect);
    fireEvent.click(cover, { clientY: 200 }); // the control strip
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(cover, { clientY: 100 });
    expect(screen.getByRole('dialog', { name: 'عرض الفيديو بالحجم الكامل' })).toBeTruthy();
  });

  it('puts the fallback box with its save link in place of a file that fails to load', () => {
    render(<MediaGallery items={[stored(1)]} title={TITLE} />);
    fireEvent.error(screen.getByRole('img'));
    const box = document.querySelector('.media-fallback')!;
    expect(box.textContent).toContain(FALLBACK_TEXT);
    expect(within(box as HTMLElement).getByRole('link', { name: 'حفظ الملف' }).getAttribute('href')).toBe(stored(1).url);
  });
});

describe('SaveCopyLink', () => {
  it.each([
    ['saved', () => ({ saved: true, path: '/x' }), SAVED_COPY_TEXT],
    ['cancelled', () => null, null],
    ['refused without the owner grant', () => { throw { code: 'FORBIDDEN', message: 'ممنوع.' }; }, DOCUMENT_CODE_TEXT],
    ['failed', () => { throw { code: 'STORAGE_ERROR', message: 'تعذرت كتابة الملف.' }; }, 'تعذرت كتابة الملف.'],
  ])('saves a stored file through the core: %s', async (_, answer, shown) => {
    core.handlers.media_export = answer;
    const { container } = render(<SaveCopyLink id={mediaId(1)} name="deed.jpg" url={stored(1).url} label="حفظ" />);
    const link = screen.getByRole('link', { name: 'حفظ' });
    expect(link.getAttribute('download')).toBe('deed.jpg');
    fireEvent.click(link);
    await waitFor(() => expect(core.commands()).toContain('media_export'));
    expect(core.calls.find((c) => c.command === 'media_export')!.payload).toEqual({ id: mediaId(1), path: '' });
    if (shown) await waitFor(() => expect(container.textContent).toContain(shown));
    else {
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(container.textContent).toBe('حفظ');
    }
  });

  it('ignores clicks while a save runs and clears the last outcome on the next one', async () => {
    let finish: (value: unknown) => void = () => undefined;
    core.handlers.media_export = () => new Promise((resolve) => (finish = resolve));
    const { container } = render(<SaveCopyLink id={mediaId(1)} name="a.jpg" url={stored(1).url} label="حفظ" />);
    fireEvent.click(screen.getByRole('link'));
    fireEvent.click(screen.getByRole('link'));
    await waitFor(() => expect(core.commands().filter((c) => c === 'media_export')).toHaveLength(1));
    finish({ saved: true });
    await waitFor(() => expect(container.textContent).toContain(SAVED_COPY_TEXT));
    core.handlers.media_export = () => null;
    fireEvent.click(screen.getByRole('link'));
    await waitFor(() => expect(container.textContent).toBe('حفظ'));
  });

  it('leaves a file not stored yet to the link\'s own download', () => {
    render(<SaveCopyLink name="new.jpg" url="blob:page/1" label="حفظ" />);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    screen.getByRole('link').dispatchEvent(click);
    expect(click.defaultPrevented).toBe(false);
    expect(core.commands()).not.toContain('media_export');
  });
});
