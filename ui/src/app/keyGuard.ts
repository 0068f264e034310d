// The page-wide key and context-menu guard. The browser's own print dialog, reload and
// context menu would break the office's flow (a reload signs the user out and loses
// typed data), so they are replaced or blocked here.

const NON_TEXT_INPUTS = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'range', 'color', 'image']);

/** Whether the target of a context-menu request accepts typed text. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  if (target.closest('textarea, [contenteditable="true"], [contenteditable=""]')) return true;
  const input = target.closest('input');
  return input !== null && !NON_TEXT_INPUTS.has((input.getAttribute('type') ?? 'text').toLowerCase());
}

function topmostOpenDialog(doc: Document): HTMLDialogElement | null {
  const open = doc.querySelectorAll<HTMLDialogElement>('dialog[open]');
  return open.length ? open[open.length - 1] : null;
}

/** Clicks the one enabled print action of the topmost open dialog; nothing when there
 * is no dialog or the dialog offers none or several. */
function printThroughDialog(doc: Document): void {
  const dialog = topmostOpenDialog(doc);
  if (!dialog) return;
  const actions = [...dialog.querySelectorAll<HTMLElement>('[data-print-action]')].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getAttribute('aria-disabled') !== 'true',
  );
  if (actions.length === 1) actions[0].click();
}

function stop(event: Event): void {
  event.preventDefault();
  event.stopPropagation();
}

/** Installs the guard on `win`: the print keys print only through a dialog's single
 * print action, reload keys are blocked when `blockReload` is set, and the context menu
 * opens only on editable targets. Answers the function that removes the guard. */
export function installKeyGuard(win: Window, blockReload: boolean): () => void {
  const onKey = (event: KeyboardEvent) => {
    const command = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    if (command && !event.altKey && key === 'p') {
      stop(event);
      if (!event.repeat) printThroughDialog(win.document);
      return;
    }
    if (blockReload && (event.key === 'F5' || event.key === 'BrowserRefresh' || (command && key === 'r'))) {
      stop(event);
    }
  };
  const onContextMenu = (event: MouseEvent) => {
    if (!isEditableTarget(event.target)) event.preventDefault();
  };
  win.addEventListener('keydown', onKey, true);
  win.addEventListener('contextmenu', onContextMenu);
  return () => {
    win.removeEventListener('keydown', onKey, true);
    win.removeEventListener('contextmenu', onContextMenu);
  };
}
