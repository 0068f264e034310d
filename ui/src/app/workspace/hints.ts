// One-time hints: shown once per computer and data. Storage may fail, so the hints
// shown in this page life are also kept in memory.

import { readStored, writeStored } from '../prefs';

const shownThisLife = new Set<string>();

function hintKey(owner: string, hint: string): string {
  return `quarn-hint:${owner}:${hint}`;
}

/** The owner of the hints: "device-" and the machine id, or "demo" without one. */
export function hintOwner(machineId: string | null | undefined): string {
  return machineId ? `device-${machineId}` : 'demo';
}

/** Whether `hint` was already done for `owner`. */
export function hintDone(owner: string, hint: string): boolean {
  const key = hintKey(owner, hint);
  return shownThisLife.has(key) || readStored(key) === 'done';
}

/** Marks `hint` done for `owner`. */
export function markHintDone(owner: string, hint: string): void {
  const key = hintKey(owner, hint);
  shownThisLife.add(key);
  writeStored(key, 'done');
}
