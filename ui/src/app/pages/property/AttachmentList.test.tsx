// @vitest-environment jsdom
// The previews of the form's attachment list: a stored photo's card size, a chosen
// file's picture from the shell, a small picture made here for any other file the page
// holds, and the small pictures released when their items go.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AttachmentList } from './AttachmentList';
import type { MediaLink } from './formModel';
import { SMALL_PICTURE_WIDTH } from './smallPicture';

const shell = vi.hoisted(() => ({ pickedCardUrl: vi.fn<(file: Blob) => Promise<string | null>>() }));
vi.mock('../../../lib/backend', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../../lib/backend')>()),
  backend: { pickedCardUrl: (file: Blob) => shell.pickedCardUrl(file) },
}));

const STORED = 'quarn://localhost/media/0b7e9f43-3c5c-4c8e-9d61-0a4f5a1c2b3d';
let made: string[];
let revoked: string[];
let bitmaps: { width: number; height: number; close: ReturnType<typeof vi.fn> }[];
let decode: ReturnType<typeof vi.fn>;

beforeEach(() => {
  made = [];
  revoked = [];
  bitmaps = [];
  URL.createObjectURL = (blob: Blob) => {
    const url = `blob:small/${made.length + 1}`;
    made.push(url);
    expect(blob.type).toBe('image/jpeg');
    return url;
  };
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
  decode = vi.fn(async (_file: Blob, options: ImageBitmapOptions) => {
    const bitmap = { width: options.resizeWidth!, height: 320, close: vi.fn() };
    bitmaps.push(bitmap);
    return bitmap;
  });
  vi.stubGlobal('createImageBitmap', decode);
  HTMLCanvasElement.prototype.getContext = (() => ({ drawImage: vi.fn() })) as never;
  HTMLCanvasElement.prototype.toBlob = function (done: BlobCallback, type?: string) {
    done(new Blob(['jpeg'], { type }));
  };
  shell.pickedCardUrl.mockReset();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const photo = (name: string) => new File([new Uint8Array(10)], name, { type: 'image/jpeg' });
const link = (name: string, url: string): MediaLink => ({ name, url, kind: 'image' });
const sources = () => [...document.querySelectorAll('.attachment-list img')].map((img) => img.getAttribute('src'));

function list(items: MediaLink[], files: Map<string, Blob>) {
  return <AttachmentList items={items} files={files} onRemove={() => undefined} />;
}

describe('the previews of the attachment list', () => {
  it.each([
    ['a file chosen in the shell', 'quarn://localhost/picked/7?size=card', false, 'quarn://localhost/picked/7?size=card'],
    ['a file the shell does not know (a restored draft)', null, true, 'blob:small/1'],
  ] as const)('%s', async (_, shellUrl, decoded, expected) => {
    shell.pickedCardUrl.mockResolvedValue(shellUrl);
    const file = photo('واجهة.jpg');
    render(list([link('واجهة.jpg', 'blob:picked/1'), link('مخزنة.jpg', STORED)], new Map([['blob:picked/1', file]])));
    await waitFor(() => expect(sources()).toEqual([expected, `${STORED}?size=card`]));
    expect(shell.pickedCardUrl).toHaveBeenCalledWith(file);
    if (decoded) {
      expect(decode).toHaveBeenCalledWith(file, expect.objectContaining({ resizeWidth: SMALL_PICTURE_WIDTH, imageOrientation: 'from-image' }));
      expect(bitmaps[0].close).toHaveBeenCalled();
    } else {
      expect(decode).not.toHaveBeenCalled();
    }
    // The picked file itself is never drawn.
    expect(sources()).not.toContain('blob:picked/1');
  });

  it('makes the small picture here when the shell answers none for its address', async () => {
    shell.pickedCardUrl.mockResolvedValue('quarn://localhost/picked/3?size=card');
    render(list([link('رسم.gif', 'blob:picked/1')], new Map([['blob:picked/1', photo('رسم.gif')]])));
    await waitFor(() => expect(sources()).toEqual(['quarn://localhost/picked/3?size=card']));
    fireEvent.error(document.querySelector('.attachment-list img')!);
    await waitFor(() => expect(sources()).toEqual(['blob:small/1']));
    expect(shell.pickedCardUrl).toHaveBeenCalledTimes(1);
  });

  it('shows nothing for a file the engine cannot decode, and makes no address', async () => {
    shell.pickedCardUrl.mockResolvedValue(null);
    decode.mockRejectedValue(new DOMException('bad image', 'InvalidStateError'));
    render(list([link('تالفة.jpg', 'blob:picked/1')], new Map([['blob:picked/1', photo('تالفة.jpg')]])));
    await waitFor(() => expect(decode).toHaveBeenCalled());
    await act(async () => undefined);
    expect(sources()).toEqual([null]);
    expect(made).toEqual([]);
  });

  it('releases a small picture when its item is removed, and the rest when the list goes', async () => {
    shell.pickedCardUrl.mockResolvedValue(null);
    const files = new Map<string, Blob>([
      ['blob:picked/1', photo('1.jpg')],
      ['blob:picked/2', photo('2.jpg')],
      ['blob:picked/3', photo('3.jpg')],
    ]);
    const items = [...files.keys()].map((url, i) => link(`${i + 1}.jpg`, url));
    const view = render(list(items, files));
    await waitFor(() => expect(made).toHaveLength(3));
    // Made one after the other, each decoded photo closed before the next.
    expect(bitmaps.every((b) => b.close.mock.calls.length === 1)).toBe(true);
    const [first, second, third] = sources();
    expect(new Set([first, second, third]).size).toBe(3);
    view.rerender(list([items[0], items[2]], files));
    expect(revoked).toEqual([second]);
    expect(sources()).toEqual([first, third]);
    view.unmount();
    expect(revoked.sort()).toEqual([...made].sort());
  });

  it('asks nothing of the shell for stored photos', () => {
    render(list([link('مخزنة.jpg', STORED)], new Map()));
    expect(sources()).toEqual([`${STORED}?size=card`]);
    expect(shell.pickedCardUrl).not.toHaveBeenCalled();
  });
});
