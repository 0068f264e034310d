// Element ids of a field and of its error and hint texts.

import { useId } from 'react';

export interface FieldIds {
  id: string;
  errorId: string;
  hintId: string;
  /** The ids of the error and hint that are shown, for aria-describedby; undefined when none. */
  describedBy: string | undefined;
}

/** The field's id (the given one, or a generated one), "-error" and "-hint" after it. */
export function useFieldIds(given: string | undefined, error: unknown, hint: unknown): FieldIds {
  const generated = useId();
  const id = given ?? `field${generated.replace(/:/g, '')}`;
  const errorId = `${id}-error`;
  const hintId = `${id}-hint`;
  const shown = [error ? errorId : '', hint ? hintId : ''].filter(Boolean).join(' ');
  return { id, errorId, hintId, describedBy: shown || undefined };
}
