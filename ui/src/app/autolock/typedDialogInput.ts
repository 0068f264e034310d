// Whether an open dialog holds something the user typed, which an automatic lock
// would throw away. A typed code or password does not count: it is typed again.

const UNTYPED = new Set(['password', 'hidden', 'checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'range', 'color']);

/** True when a form inside an open dialog holds a text area or a typed input (not of
 * the untyped kinds, its autocomplete not naming a password) whose value is not blank. */
export function hasTypedDialogInput(root: ParentNode = document): boolean {
  const fields = root.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('dialog[open] form textarea, dialog[open] form input');
  for (const field of fields) {
    if (field instanceof HTMLInputElement && UNTYPED.has(field.type)) continue;
    if ((field.getAttribute('autocomplete') ?? '').toLowerCase().includes('password')) continue;
    if (field.value.trim() !== '') return true;
  }
  return false;
}
