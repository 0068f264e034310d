// The files under a picker of the property form: picking with the accepted types, and
// the list of what is attached, 8 a page, with the cover choice and removal.

import { useEffect, useState } from 'react';
import { Film } from 'lucide-react';
import { Button, Pager, pageCount } from '../../../controls';
import { backend } from '../../../lib/backend';
import { mediaSizeUrl } from '../../directory/directoryView';
import type { MediaLink } from './formModel';
import { smallPicture } from './smallPicture';

export const imageTypes = ['image/jpeg', 'image/png', 'image/webp', 'image/gif', 'image/avif', 'image/bmp'] as const;
export const videoTypes = ['video/mp4', 'video/webm', 'video/ogg', 'video/quicktime'] as const;

const IMAGES = new Set<string>(imageTypes);
const VIDEOS = new Set<string>(videoTypes);

/** What one pick gives: the entries to append, each with its file, and the alert text
 * naming the refused files ("" when none was refused). */
export interface Pick {
  added: { link: MediaLink; file: File }[];
  alert: string;
}

/** Splits picked files by their declared type and makes a blob URL for each accepted
 * one. Public lists take images and videos, documents images only. When making a URL
 * fails, the URLs made so far are released and the failure is thrown. */
export function pickFiles(files: readonly File[], documents: boolean, makeUrl: (file: File) => string = URL.createObjectURL): Pick {
  const refused: string[] = [];
  const added: Pick['added'] = [];
  try {
    for (const file of files) {
      const video = VIDEOS.has(file.type);
      if (!IMAGES.has(file.type) && (documents || !video)) {
        refused.push(file.name);
        continue;
      }
      const url = makeUrl(file);
      added.push({ link: documents ? { name: file.name, url } : { name: file.name, url, kind: video ? 'video' : 'image' }, file });
    }
  } catch (error) {
    for (const { link } of added) URL.revokeObjectURL(link.url);
    throw error;
  }
  const tail = documents ? '. تقبل المستندات الخاصة الصور فقط.' : '. يقبل البرنامج الصور والفيديو فقط.';
  return { added, alert: refused.length ? `لم يُضف: ${refused.join('، ')}${tail}` : '' };
}

/** The list with the entry at `index` moved to the front: the cover. */
export function asCover(list: MediaLink[], index: number): MediaLink[] {
  return [list[index], ...list.slice(0, index), ...list.slice(index + 1)];
}

const PAGE_SIZE = 8;

/** The preview of the image at `url`: a stored one's card size; for a file the page
 * holds, the shell's card picture of it when the office chose it in the shell's
 * chooser, else a small picture made here, released when the preview goes. Never the
 * file itself: the engine would decode and keep the whole photo for 48 × 48 pixels. */
function Preview({ url, file }: { url: string; file?: Blob }) {
  const [shown, setShown] = useState<{ src?: string; shell: boolean }>(() => (file ? { shell: false } : { src: mediaSizeUrl(url, 'card', 'image'), shell: false }));
  // The shell did not answer a picture (a type it does not decode): made here instead.
  const [shellFailed, setShellFailed] = useState(false);
  useEffect(() => {
    if (!file) return;
    let live = true;
    let made: string | null = null;
    void (async () => {
      const shell = shellFailed ? null : await backend.pickedCardUrl(file);
      if (!live) return;
      if (shell !== null) {
        setShown({ src: shell, shell: true });
        return;
      }
      const small = await smallPicture(file);
      if (!live || small === null) return;
      made = URL.createObjectURL(small);
      setShown({ src: made, shell: false });
    })();
    return () => {
      live = false;
      if (made !== null) URL.revokeObjectURL(made);
    };
  }, [file, shellFailed]);
  return (
    <img
      src={shown.src}
      alt=""
      width={48}
      height={48}
      loading="lazy"
      decoding="async"
      onError={shown.shell ? () => setShellFailed(true) : undefined}
    />
  );
}

export interface AttachmentListProps {
  items: MediaLink[];
  onRemove: (index: number) => void;
  privateFiles?: boolean;
  disabled?: boolean;
  /** The URL of the cover image; with `onCover` the images offer to become the cover. */
  coverUrl?: string;
  onCover?: (index: number) => void;
  /** The files the page holds, by their blob URL in `items`. */
  files?: ReadonlyMap<string, Blob>;
}

export function AttachmentList({ items, onRemove, privateFiles = false, disabled = false, coverUrl, onCover, files }: AttachmentListProps) {
  const [page, setPage] = useState(1);
  const last = pageCount(items.length, PAGE_SIZE);
  const current = Math.min(Math.max(1, page), last);
  useEffect(() => {
    if (page !== current) setPage(current);
  }, [page, current]);
  if (items.length === 0) return null;
  const first = (current - 1) * PAGE_SIZE;
  return (
    <>
      <ul className="attachment-list">
        {items.slice(first, first + PAGE_SIZE).map((item, i) => {
          const index = first + i;
          const image = !privateFiles && item.kind !== 'video';
          return (
            <li key={item.url}>
              {image ? (
                <Preview url={item.url} file={files?.get(item.url)} />
              ) : (
                <Film size={24} aria-hidden="true" />
              )}
              <bdi>{item.name}</bdi>
              {image && onCover && (
                <Button className="compact" disabled={disabled || item.url === coverUrl} onClick={() => onCover(index)}>
                  {item.url === coverUrl ? 'صورة الغلاف' : 'تعيين كغلاف'}
                </Button>
              )}
              <Button className="compact" tone="ghost" disabled={disabled} onClick={() => onRemove(index)}>
                إزالة من المسودة
              </Button>
            </li>
          );
        })}
      </ul>
      <Pager page={current} total={items.length} size={PAGE_SIZE} onChange={setPage} />
    </>
  );
}
