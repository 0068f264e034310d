// One stored photo or video as the gallery and the viewer show it, the busy mark while
// a photo is on its way, and the box that takes its place when the file cannot be shown.

import { useEffect, useRef, useState, type MouseEvent, type Ref } from 'react';
import { LoaderCircle } from 'lucide-react';
import type { PageMediaItem } from '../../lib';
import { mediaSizeUrl } from '../directory/directoryView';
import { SaveCopyLink } from './SaveCopyLink';

export const FALLBACK_TEXT = 'تعذّر عرض هذا الملف. قد تكون صيغته غير مدعومة أو محتواه تالفاً.';

/** The shown width and height of each size; the full size shows the file as it is. */
const SIZES = { preview: { width: 1600, height: 900 }, full: null } as const;

/** The control strip of a video, at its bottom: a click there is for the controls. */
const CONTROL_STRIP_PX = 48;

export interface MediaItemViewProps {
  item: PageMediaItem;
  size: 'preview' | 'full';
  /** The label of the item, the alternative text of an image. */
  label: string;
  /** The expand action of the cover: an image becomes a button, a video click above its controls opens. */
  onExpand?: () => void;
  videoRef?: Ref<HTMLVideoElement>;
  buttonRef?: Ref<HTMLButtonElement>;
  onVideoMetadata?: (video: HTMLVideoElement) => void;
}

/** The fallback box: the reason and a link saving a copy of the file. */
export function MediaFallback({ item }: { item: PageMediaItem }) {
  return (
    <div className="media-fallback">
      <p>{FALLBACK_TEXT}</p>
      <SaveCopyLink id={item.id} name={item.name} url={item.url} label="حفظ الملف" />
    </div>
  );
}

/** Lets the engine drop what an element that left the page holds: its decoded picture
 * stays for as long as the element has its address, which would otherwise be until the
 * script engine collects the element. A video needs a load as well to end its player. */
function letGo(element: HTMLImageElement | HTMLVideoElement | null): void {
  if (!element) return;
  element.removeAttribute('src');
  if (element instanceof HTMLVideoElement) {
    try {
      element.load();
    } catch {
      // A video the engine cannot load holds nothing to give back.
    }
  }
}

/** An element's own ref together with the caller's. */
function bothRefs<T>(own: { current: T | null }, theirs?: Ref<T>): (element: T | null) => void {
  return (element) => {
    own.current = element;
    if (typeof theirs === 'function') theirs(element);
    else if (theirs) theirs.current = element;
  };
}

export function MediaItemView({ item, size, label, onExpand, videoRef, buttonRef, onVideoMetadata }: MediaItemViewProps) {
  const [failed, setFailed] = useState(false);
  const [drawn, setDrawn] = useState(false);
  const element = useRef<HTMLImageElement | HTMLVideoElement | null>(null);
  // The shown item is keyed by its address and size, so the element is let go once, when
  // it leaves.
  useEffect(() => {
    const shown = element.current;
    return () => letGo(shown);
  }, []);
  if (failed) return <MediaFallback item={item} />;

  if (item.kind === 'video') {
    const click = (event: MouseEvent<HTMLVideoElement>) => {
      if (!onExpand) return;
      const box = event.currentTarget.getBoundingClientRect();
      if (event.clientY < box.bottom - CONTROL_STRIP_PX) {
        event.preventDefault();
        onExpand();
      }
    };
    return (
      <video
        ref={bothRefs(element, videoRef)}
        src={item.url}
        controls
        playsInline
        preload={size === 'full' ? 'metadata' : 'none'}
        aria-label={label}
        title={item.name}
        onClick={click}
        onLoadedMetadata={(event) => onVideoMetadata?.(event.currentTarget)}
        onError={() => setFailed(true)}
      />
    );
  }

  const dimensions = SIZES[size];
  // Drawn once loaded and decoded; a failed decode still ends the wait.
  const loaded = (image: HTMLImageElement) => {
    const decoded = typeof image.decode === 'function' ? image.decode() : Promise.resolve();
    void decoded.catch(() => undefined).then(() => element.current === image && setDrawn(true));
  };
  const image = (
    <>
      <img
        ref={bothRefs(element)}
        className={drawn ? undefined : 'media-loading'}
        src={mediaSizeUrl(item.url, size, 'image')}
        alt={label}
        title={item.name}
        loading="lazy"
        decoding="async"
        aria-busy={drawn ? undefined : true}
        {...(dimensions ?? {})}
        onLoad={(event) => loaded(event.currentTarget)}
        onError={() => setFailed(true)}
      />
      {!drawn && (
        <span className="media-busy">
          <LoaderCircle size={32} className="spin" aria-hidden="true" />
        </span>
      )}
    </>
  );
  if (!onExpand) return image;
  return (
    <button ref={buttonRef} type="button" className="media-image-open" aria-label={`تكبير ${label}`} onClick={onExpand}>
      {image}
    </button>
  );
}
