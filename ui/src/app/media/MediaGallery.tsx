// The gallery of a listing's public photos and videos: the cover at preview size with
// its position and actions, and the viewer, a photo fitted from its preview size or at
// the file's own. A video playing in the cover carries on in the viewer and comes back
// where the viewer left it.

import { useLayoutEffect, useRef, useState } from 'react';
import { Download, House } from 'lucide-react';
import type { PageMediaItem } from '../../lib';
import { Button, Dialog } from '../../controls';
import { MediaItemView } from './MediaItemView';
import { SaveCopyLink } from './SaveCopyLink';
import './media.css';

const KIND_WORDS = { image: 'صورة', video: 'فيديو' } as const;

/** "صورة 2 من 5: title", or "فيديو العقار" for a single item; the title after ": " when given. */
export function mediaItemLabel(item: PageMediaItem, index: number, count: number, title?: string): string {
  const kind = KIND_WORDS[item.kind] ?? KIND_WORDS.image;
  const base = count > 1 ? `${kind} ${index + 1} من ${count}` : `${kind} العقار`;
  return title ? `${base}: ${title}` : base;
}

interface VideoState {
  time: number;
  playing: boolean;
  muted: boolean;
  volume: number;
  rate: number;
}

const AT_START: VideoState = { time: 0, playing: false, muted: false, volume: 1, rate: 1 };

function videoState(video: HTMLVideoElement): VideoState {
  return {
    time: video.currentTime,
    playing: !video.paused && !video.ended,
    muted: video.muted,
    volume: video.volume,
    rate: video.playbackRate,
  };
}

function pause(video: HTMLVideoElement | null): void {
  try {
    video?.pause();
  } catch {
    // A video the engine cannot play has nothing to pause.
  }
}

interface NavigationProps {
  index: number;
  count: number;
  onMove: (index: number) => void;
}

function PreviousNext({ index, count, onMove }: NavigationProps) {
  if (count < 2) return null;
  return (
    <>
      <Button disabled={index === 0} onClick={() => onMove(index - 1)}>
        السابق
      </Button>
      <Button disabled={index === count - 1} onClick={() => onMove(index + 1)}>
        التالي
      </Button>
    </>
  );
}

export interface MediaGalleryProps {
  items: readonly PageMediaItem[];
  title?: string;
}

export function MediaGallery({ items, title }: MediaGalleryProps) {
  const [chosen, setChosen] = useState(0);
  const [viewing, setViewing] = useState(false);
  const coverVideo = useRef<HTMLVideoElement>(null);
  const coverButton = useRef<HTMLButtonElement>(null);
  const carried = useRef<VideoState>(AT_START);
  const closed = useRef(false);
  const count = items.length;
  const index = count === 0 ? 0 : Math.min(Math.max(chosen, 0), count - 1);
  const item = items[index];

  // After the viewer's dialog is gone (it gives the focus back to its opener first),
  // the focus goes to the cover.
  useLayoutEffect(() => {
    if (viewing || !closed.current) return;
    closed.current = false;
    (coverButton.current ?? coverVideo.current)?.focus();
  }, [viewing]);

  if (!item) {
    return (
      <section className="media-gallery" aria-label="صور وفيديوهات العقار">
        <div className="preview-cover icon-only">
          <House size={48} aria-hidden="true" />
        </div>
      </section>
    );
  }

  const label = mediaItemLabel(item, index, count, title);
  const open = () => {
    const video = coverVideo.current;
    carried.current = video ? videoState(video) : AT_START;
    pause(video);
    setViewing(true);
  };
  const close = (viewerVideo: HTMLVideoElement | null) => {
    pause(viewerVideo);
    const cover = coverVideo.current;
    if (viewerVideo && cover && cover.readyState >= 1) {
      cover.currentTime = viewerVideo.currentTime;
      cover.volume = viewerVideo.volume;
      cover.muted = viewerVideo.muted;
      cover.playbackRate = viewerVideo.playbackRate;
    }
    closed.current = true;
    setViewing(false);
  };
  const moveInViewer = (to: number) => {
    carried.current = AT_START;
    setChosen(to);
  };

  return (
    <section className="media-gallery" aria-label="صور وفيديوهات العقار">
      <div className="preview-cover">
        <MediaItemView key={item.url} item={item} size="preview" label={label} onExpand={open} videoRef={coverVideo} buttonRef={coverButton} />
      </div>
      <div className="media-navigation">
        <span role="status" aria-live="polite">
          {`${KIND_WORDS[item.kind] ?? KIND_WORDS.image} · ${index + 1} / ${count}`}
        </span>
        <Button onClick={open}>عرض مكبّر</Button>
        {item.kind === 'image' && (
          <SaveCopyLink id={item.id} name={item.name} url={item.url} label="حفظ" className="button" icon={<Download size={16} aria-hidden="true" />} />
        )}
        <PreviousNext index={index} count={count} onMove={setChosen} />
      </div>
      {viewing && (
        <MediaViewer
          items={items}
          index={index}
          title={title}
          carried={carried.current}
          onMove={moveInViewer}
          onClose={close}
        />
      )}
    </section>
  );
}

interface MediaViewerProps {
  items: readonly PageMediaItem[];
  index: number;
  title?: string;
  carried: VideoState;
  onMove: (index: number) => void;
  onClose: (video: HTMLVideoElement | null) => void;
}

function MediaViewer({ items, index, title, carried, onMove, onClose }: MediaViewerProps) {
  const [natural, setNatural] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const item = items[index];
  const count = items.length;
  // A photo fitted to the screen needs no more than the preview size; only the natural
  // size of the photo shown loads the file itself (and a video always plays the file).
  const size = item.kind === 'image' && !natural ? 'preview' : 'full';

  // Every new item starts at the top of the stage.
  useLayoutEffect(() => {
    stage.current?.scrollTo?.({ top: 0 });
  }, [index]);

  const move = (to: number) => {
    pause(video.current);
    setNatural(false);
    onMove(to);
  };
  const takeOver = (element: HTMLVideoElement) => {
    element.currentTime = carried.time;
    element.muted = carried.muted;
    element.volume = carried.volume;
    element.playbackRate = carried.rate;
    if (carried.playing) void element.play().catch(() => undefined);
  };

  return (
    <Dialog
      size="media"
      title={item.kind === 'video' ? 'عرض الفيديو بالحجم الكامل' : 'عرض الصورة بالحجم الكامل'}
      onClose={() => onClose(video.current)}
    >
      <div className="media-viewer-tools">
        <bdi className="media-name">{item.name}</bdi>
        <span role="status">{`${index + 1} / ${count}`}</span>
        <PreviousNext index={index} count={count} onMove={move} />
        {item.kind === 'image' && (
          <Button aria-pressed={natural} onClick={() => setNatural((on) => !on)}>
            {natural ? 'ملاءمة الشاشة' : 'الحجم الأصلي'}
          </Button>
        )}
      </div>
      <div
        ref={stage}
        className={natural && item.kind === 'image' ? 'media-stage natural-size' : 'media-stage'}
        tabIndex={0}
        aria-label={natural && item.kind === 'image' ? 'الصورة بحجمها الأصلي؛ مرّر لاستعراض التفاصيل' : 'الملف كاملاً دون قص'}
      >
        <MediaItemView
          key={`${item.url} ${size}`}
          item={item}
          size={size}
          label={mediaItemLabel(item, index, count, title)}
          videoRef={video}
          onVideoMetadata={takeOver}
        />
      </div>
    </Dialog>
  );
}
