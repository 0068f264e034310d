// The modal dialog on the platform's <dialog>. The page decides what closing means:
// Escape, the close button and a close by the platform all ask the close handler,
// and none of them closes a busy dialog.

import { useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { Button } from './Button';
import { focusLater, pushDialog, topmostDialog } from './focus';

export interface DialogProps {
  title: ReactNode;
  children: ReactNode;
  onClose: () => void;
  wide?: boolean;
  busy?: boolean;
  /** The larger dialogs: the customer preview and the media manager. */
  size?: 'preview' | 'media';
}

function show(dialog: HTMLDialogElement): void {
  if (dialog.open) return;
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
}

function focusKeySelector(key: string): string {
  return `[data-focus-key="${key.replace(/["\\]/g, '\\$&')}"]`;
}

export function Dialog({ title, children, onClose, wide, busy = false, size }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  // The latest props, for the platform's events that outlive one render.
  const latest = useRef({ onClose, busy });
  latest.current = { onClose, busy };
  const closing = useRef(false);

  useLayoutEffect(() => {
    const dialog = ref.current!;
    closing.current = false;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const openerKey = opener?.dataset.focusKey;
    show(dialog);
    const unstack = pushDialog(dialog);
    const first = dialog.querySelector<HTMLElement>('[data-autofocus], [autofocus]');
    (first ?? dialog.querySelector<HTMLElement>('[data-dialog-title]'))?.focus();

    // Closed by the platform without the page asking: shown again, and the page asked.
    const onPlatformClose = () => {
      if (closing.current) return;
      show(dialog);
      if (!latest.current.busy) latest.current.onClose();
    };
    const onCancel = (event: Event) => event.preventDefault();
    dialog.addEventListener('close', onPlatformClose);
    dialog.addEventListener('cancel', onCancel);
    return () => {
      closing.current = true;
      dialog.removeEventListener('close', onPlatformClose);
      dialog.removeEventListener('cancel', onCancel);
      unstack();
      if (typeof dialog.close === 'function' && dialog.open) dialog.close();
      if (opener?.isConnected) opener.focus();
      else if (openerKey) focusLater(focusKeySelector(openerKey));
    };
  }, []);

  // Escape is handled here, never by the platform: a busy dialog ignores it, and a
  // second Escape cannot close it either.
  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    if (topmostDialog() !== ref.current) return;
    event.stopPropagation();
    if (!busy) onClose();
  };

  const classes = ['dialog', wide ? 'wide' : '', size === 'preview' ? 'preview-dialog' : size === 'media' ? 'media-dialog' : ''];
  return (
    <dialog ref={ref} className={classes.filter(Boolean).join(' ')} aria-labelledby={titleId} aria-busy={busy || undefined} onKeyDown={onKeyDown}>
      <div className="dialog-header">
        <h2 id={titleId} tabIndex={-1} data-dialog-title="">
          {title}
        </h2>
        <Button tone="ghost" aria-label="إغلاق النافذة" disabled={busy} onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </Button>
      </div>
      <div className="dialog-body">{children}</div>
    </dialog>
  );
}

/** The question before closing a form with unsaved changes. `requestClose` closes at
 * once when nothing is dirty, else shows `confirmation` (render it beside the form). */
export function useCloseGuard(dirty: boolean, close: () => void): { requestClose: () => void; confirmation: ReactNode } {
  const [asking, setAsking] = useState(false);
  const requestClose = () => (dirty ? setAsking(true) : close());
  const confirmation = asking ? (
    <Dialog title="تغييرات غير محفوظة" onClose={() => setAsking(false)}>
      <p className="dialog-lead">عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.</p>
      <div className="form-actions">
        <Button tone="primary" data-autofocus="" onClick={() => setAsking(false)}>
          متابعة التعديل
        </Button>
        <Button
          tone="danger"
          onClick={() => {
            setAsking(false);
            close();
          }}
        >
          إغلاق دون حفظ
        </Button>
      </div>
    </Dialog>
  ) : null;
  return { requestClose, confirmation };
}
