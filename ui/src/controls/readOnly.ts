// Fields that show their values and take no change, for as long as a form's work runs
// (a save that sends what they hold). Text fields are read-only; the choices that have
// no read-only state of their own (selects, ticks) hand no change on and keep their
// value. Unlike disabled fields they keep the focus and their look.

import { createContext, useContext } from 'react';

/** True while the fields inside take no change; false outside any provider. */
export const FieldsReadOnly = createContext(false);

/** Whether the field calling it takes no change now. */
export function useFieldsReadOnly(): boolean {
  return useContext(FieldsReadOnly);
}
