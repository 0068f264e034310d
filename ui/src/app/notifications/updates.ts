// The program's own updates through the shell: the check and the installation with
// its download progress. Outside the desktop program nothing is asked.

import { shellBridge } from '../desktop';
import { progressPercent, type FoundUpdate } from './notices';

export const UPDATE_PROGRESS_EVENT = 'quarn-update-progress';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** The update the shell offers ({version, notes}), or null: none, any failure, or
 * outside the desktop (where no check is made). */
export async function checkForUpdate(): Promise<FoundUpdate | null> {
  const shell = shellBridge();
  if (!shell) return null;
  try {
    const answer = await shell.invoke('quarn_update_check', {});
    if (!isObject(answer) || typeof answer.version !== 'string') return null;
    return { version: answer.version, notes: typeof answer.notes === 'string' ? answer.notes : '' };
  } catch {
    return null;
  }
}

/** Installs the offered update, giving `onProgress` each download event's percent
 * (null without a total). Rejects with the shell's refusal (a plain text) or any
 * failure; the progress subscription ends either way. */
export async function installUpdate(onProgress: (percent: number | null) => void): Promise<void> {
  const shell = shellBridge();
  if (!shell) throw new Error('outside the program');
  let stop: (() => unknown) | null = null;
  try {
    if (shell.listen) {
      stop = await shell.listen(UPDATE_PROGRESS_EVENT, (message) => {
        const payload = isObject(message) && isObject(message.payload) ? message.payload : message;
        if (isObject(payload)) onProgress(progressPercent(payload.done, payload.total));
      });
    }
    await shell.invoke('quarn_update_install', {});
  } finally {
    void Promise.resolve()
      .then(() => stop?.())
      .catch(() => undefined);
  }
}
