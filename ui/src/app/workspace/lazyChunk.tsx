// Page modules loaded on first use (or ahead of it in idle time). A loaded module
// renders at once; a failed load is forgotten so that the next use tries again.

import { useEffect, useState } from 'react';
import type { ComponentType, ReactNode } from 'react';

export interface LazyChunk<P> {
  /** Renders the module with `props`, or `fallback` while it loads. */
  Component: ComponentType<P & { fallback?: ReactNode }>;
  /** Loads the module; resolves once it is ready. */
  preload: () => Promise<void>;
}

export function lazyChunk<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): LazyChunk<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;

  const get = () => {
    pending ??= load().then(
      (module) => (loaded = module.default),
      (failure) => {
        pending = null;
        throw failure;
      },
    );
    return pending;
  };

  function Component({ fallback = null, ...props }: P & { fallback?: ReactNode }) {
    const [, setReady] = useState(0);
    const [failure, setFailure] = useState<unknown>(null);
    const shownLoaded = loaded !== null; // what the first render showed
    useEffect(() => {
      if (shownLoaded) return;
      // The module may have arrived (a preload) after this render and before the
      // effect: render again, or the fallback would stay.
      if (loaded) {
        setReady((n) => n + 1);
        return;
      }
      let live = true;
      get().then(
        () => live && setReady((n) => n + 1),
        (e) => live && setFailure(() => e ?? new Error('module load failed')),
      );
      return () => {
        live = false;
      };
    }, []);
    if (failure) throw failure; // the page error boundary shows it
    const Loaded = loaded;
    return Loaded ? <Loaded {...(props as P)} /> : <>{fallback}</>;
  }

  return { Component, preload: () => get().then(() => undefined) };
}

/** Runs `work` when the browser is idle (2 s at most), or after 300 ms where idle
 * callbacks do not exist. Answers the function that cancels it. */
export function whenIdle(work: () => void): () => void {
  const w = window as Window & {
    requestIdleCallback?: (cb: () => void, options: { timeout: number }) => number;
    cancelIdleCallback?: (handle: number) => void;
  };
  if (w.requestIdleCallback && w.cancelIdleCallback) {
    const handle = w.requestIdleCallback(work, { timeout: 2000 });
    return () => w.cancelIdleCallback!(handle);
  }
  const handle = setTimeout(work, 300);
  return () => clearTimeout(handle);
}

/** Preloads the chunks one at a time in idle time, starting after 1 s; each begins
 * after the previous one settled, failures included. Answers the cancel function. */
export function preloadInIdle(chunks: { preload: () => Promise<void> }[]): () => void {
  let cancelled = false;
  let cancelStep: () => void = () => undefined;
  const step = (i: number) => {
    if (cancelled || i >= chunks.length) return;
    cancelStep = whenIdle(() => {
      if (cancelled) return;
      chunks[i].preload().then(
        () => step(i + 1),
        () => step(i + 1),
      );
    });
  };
  const start = setTimeout(() => step(0), 1000);
  return () => {
    cancelled = true;
    clearTimeout(start);
    cancelStep();
  };
}
