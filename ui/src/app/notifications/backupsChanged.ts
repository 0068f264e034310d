// The page event that a manual backup was made, so the backup reminder reads the
// backup status again.

export const BACKUPS_CHANGED = 'quarn-backups-changed';

/** Sends "quarn-backups-changed"; Settings calls it after a manual backup. */
export function announceBackupsChanged(): void {
  globalThis.dispatchEvent(new Event(BACKUPS_CHANGED));
}

/** Calls `handler` on every "quarn-backups-changed"; answers a function that stops it. */
export function onBackupsChanged(handler: () => void): () => void {
  globalThis.addEventListener(BACKUPS_CHANGED, handler);
  return () => globalThis.removeEventListener(BACKUPS_CHANGED, handler);
}
