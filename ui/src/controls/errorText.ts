// The one way a failure becomes the Arabic text a screen shows.

import { localizeDates } from '../lib/dates';

export const GENERIC_FAILURE_TEXT = 'تعذر إكمال العملية. أعد المحاولة.';

const ARABIC = /[\u0600-\u06ff]/;

/** The Arabic message of any failure: an error's (or a refusal object's) message when
 * it holds Arabic letters, with its year-first dates written day first; otherwise a
 * fixed Arabic text, and the failure is logged for developers. Never throws. */
export function errorText(failure: unknown): string {
  const message =
    typeof failure === 'object' && failure !== null && 'message' in failure ? (failure as { message: unknown }).message : undefined;
  if (typeof message === 'string' && ARABIC.test(message)) return localizeDates(message);
  if (failure !== undefined && failure !== null) console.error('[quarn] failure without an Arabic message', failure);
  return GENERIC_FAILURE_TEXT;
}
