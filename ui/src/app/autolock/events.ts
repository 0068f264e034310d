// The page event that tells the watcher a new automatic-lock setting.

export const AUTOLOCK_CHANGED = 'quarn:autolock-changed';

/** Sends "quarn:autolock-changed" with the new minutes. */
export function announceAutoLockChanged(minutes: number): void {
  globalThis.dispatchEvent(new CustomEvent(AUTOLOCK_CHANGED, { detail: minutes }));
}

/** Calls `handler` with the minutes of every "quarn:autolock-changed"; answers a
 * function that stops it. */
export function onAutoLockChanged(handler: (minutes: number) => void): () => void {
  const listener = (event: Event) => handler(Number((event as CustomEvent).detail) || 0);
  globalThis.addEventListener(AUTOLOCK_CHANGED, listener);
  return () => globalThis.removeEventListener(AUTOLOCK_CHANGED, listener);
}
