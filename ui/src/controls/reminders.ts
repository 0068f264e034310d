// A page-wide signal that the reminders changed, so that the counters elsewhere reload.

export const REMINDERS_CHANGED = 'quarn:reminders-changed';

/** Sends the event "quarn:reminders-changed" on the page's global object. */
export function announceRemindersChanged(): void {
  globalThis.dispatchEvent(new Event(REMINDERS_CHANGED));
}

/** Calls `handler` on every "quarn:reminders-changed"; answers a function that stops it. */
export function onRemindersChanged(handler: () => void): () => void {
  globalThis.addEventListener(REMINDERS_CHANGED, handler);
  return () => globalThis.removeEventListener(REMINDERS_CHANGED, handler);
}
