// One stored photo or video as the gallery and the viewer show it, and the box that
// takes its place when the file cannot be shown.

import { useState, type MouseEvent, type Ref } from 'react';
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

export function MediaItemView({ item, size, label, onExpand, videoRef, buttonRef, onVideoMetadata }: MediaItemViewProps) {
  const [failed, setFailed] = useState(false);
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
        ref={videoRef}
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
  const image = (
    <img
      src={mediaSizeUrl(item.url, size, 'image')}
      alt={label}
      title={item.name}
      loading="lazy"
      decoding="async"
      {...(dimensions ?? {})}
      onError={() => setFailed(true)}
    />
  );
  if (!onExpand) return image;
  return (
    <button ref={buttonRef} type="button" className="media-image-open" aria-label={`تكبير ${label}`} onClick={onExpand}>
      {image}
    </button>
  );
}
