// Keeping the keyboard focus inside the page when parts of it disappear: the stack of
// open dialogs, focus requests that wait for an element to show up, the fallback when
// the focused element left the page, and the first invalid field.

/** A pending focus request lives this long. */
export const FOCUS_REQUEST_MS = 4000;

const openDialogs: HTMLDialogElement[] = [];

/** Registers an open dialog on top of the stack; answers a function that removes it. */
export function pushDialog(dialog: HTMLDialogElement): () => void {
  openDialogs.push(dialog);
  return () => {
    const i = openDialogs.lastIndexOf(dialog);
    if (i >= 0) openDialogs.splice(i, 1);
  };
}

/** The dialog opened last and still open, or null. */
export function topmostDialog(): HTMLDialogElement | null {
  for (let i = openDialogs.length - 1; i >= 0; i--) if (openDialogs[i].isConnected) return openDialogs[i];
  return null;
}

const NATIVELY_FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';

function focusable(element: HTMLElement): HTMLElement {
  if (!element.matches(NATIVELY_FOCUSABLE)) element.tabIndex = -1;
  return element;
}

let request: { selector: string; until: number } | null = null;
let fallback: HTMLElement | null = null;
let lastFocused: Element | null = null;
let observer: MutationObserver | null = null;

function focusRestsNowhere(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement || active === fallback;
}

function focusFallback(): void {
  const dialog = topmostDialog();
  let target: HTMLElement | null;
  if (dialog) {
    target = dialog.querySelector<HTMLElement>('[data-dialog-title]') ?? dialog;
  } else {
    const main = document.querySelector<HTMLElement>('main');
    target = main?.querySelector<HTMLElement>('h1, h2, h3, h4, h5, h6') ?? main ?? null;
  }
  if (!target) return;
  fallback = focusable(target);
  fallback.focus();
}

// Meets a living request when an element for it is on the page, else falls back when
// the focused element has left the page.
function keep(): void {
  if (request && Date.now() > request.until) request = null;
  if (request && focusRestsNowhere()) {
    const match = document.querySelector<HTMLElement>(request.selector);
    if (match) {
      request = null;
      focusable(match).focus();
      return;
    }
  }
  const active = document.activeElement;
  if ((active === null || active === document.body) && lastFocused !== null && !lastFocused.isConnected) {
    lastFocused = null;
    focusFallback();
  }
}

function onFocusIn(event: FocusEvent): void {
  const target = event.target as Element;
  lastFocused = target;
  if (target !== fallback) {
    fallback = null;
    // The user moved the focus on: a waiting request is over.
    if (request && !target.matches(request.selector)) request = null;
  }
}

/** Installs the page's focus keeper once (later calls do nothing): it remembers the
 * last focused element and watches every change of the page's elements. */
export function installFocusKeeper(): void {
  if (observer || typeof MutationObserver === 'undefined') return;
  document.addEventListener('focusin', onFocusIn, true);
  observer = new MutationObserver(keep);
  observer.observe(document.documentElement, { childList: true, subtree: true });
}

/** Focuses the first element matching `selector` that shows up within 4000 ms while
 * the focus rests on nothing; at once when one is already there. */
export function focusLater(selector: string): void {
  installFocusKeeper();
  request = { selector, until: Date.now() + FOCUS_REQUEST_MS };
  keep();
}

/** On the next frame, unless the focus moved meanwhile: opens the closed disclosure
 * around the first invalid element of the topmost dialog (or of the page), scrolls it
 * to the middle of the view and focuses it. */
export function focusFirstInvalid(): void {
  const before = document.activeElement;
  requestAnimationFrame(() => {
    if (document.activeElement !== before) return;
    const scope: ParentNode = topmostDialog() ?? document;
    const invalid = scope.querySelector<HTMLElement>('[aria-invalid="true"]');
    if (!invalid) return;
    const details = invalid.closest('details');
    if (details && !details.open) details.open = true;
    invalid.scrollIntoView?.({ block: 'center', behavior: 'instant' });
    invalid.focus();
  });
}
