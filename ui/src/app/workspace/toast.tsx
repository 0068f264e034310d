// The workspace's toast: one short confirmation at a time, with an optional action or
// undo. A toast with a plain action stays 15 s, any other 8 s; pointing at it or
// focusing it holds the time. When a toast ends, is closed or is replaced, its expiry
// callback runs, which is how a waiting deletion is sent.

import { useCallback, useEffect, useRef, useState } from 'react';
import { CircleCheck, Undo2, X } from 'lucide-react';
import { isolateNumbersIn } from '../../controls';

export interface ToastAction {
  label: string;
  run: () => void;
  undo?: boolean;
  onExpire?: () => void;
}

export type Notify = (text: string, action?: ToastAction) => void;

interface Shown {
  text: string;
  action?: ToastAction;
}

export const TOAST_MS = 8000;
export const ACTION_TOAST_MS = 15000;

/** The toast's state and its `notify`; `element` is the toast to render. */
export function useToast() {
  const [shown, setShown] = useState<Shown | null>(null);
  const expiry = useRef<(() => void) | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const duration = useRef(TOAST_MS);

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const takeExpiry = () => {
    const run = expiry.current;
    expiry.current = null;
    return run;
  };
  const hide = useCallback(() => {
    stopTimer();
    setShown(null);
    takeExpiry()?.();
  }, []);
  const startTimer = useCallback(() => {
    stopTimer();
    timer.current = setTimeout(hide, duration.current);
  }, [hide]);

  const notify: Notify = useCallback(
    (text, action) => {
      takeExpiry()?.();
      setShown({ text, action });
      expiry.current = action?.onExpire ?? null;
      duration.current = action && !action.undo ? ACTION_TOAST_MS : TOAST_MS;
      startTimer();
    },
    [startTimer],
  );

  // A lock unmounts the workspace: the expiry is forgotten without running.
  useEffect(
    () => () => {
      stopTimer();
      expiry.current = null;
    },
    [],
  );

  const hold = () => stopTimer();
  const resume = () => {
    if (shown) startTimer();
  };
  const element = (
    <div
      className={shown ? 'toast shown' : 'toast'}
      role="status"
      aria-live="polite"
      onPointerEnter={hold}
      onPointerLeave={resume}
      onFocus={hold}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) resume();
      }}
    >
      {shown && (
        <>
          <CircleCheck size={16} aria-hidden />
          <span>{isolateNumbersIn(shown.text)}</span>
          {shown.action && (
            <button
              type="button"
              className={shown.action.undo ? 'button primary compact toast-undo' : 'button primary compact'}
              onClick={() => {
                const { run } = shown.action!;
                expiry.current = null;
                stopTimer();
                setShown(null);
                run();
              }}
            >
              {shown.action.undo && <Undo2 size={14} aria-hidden />}
              {shown.action.label}
            </button>
          )}
          <button type="button" className="notice-dismiss" aria-label="إغلاق الإشعار" onClick={hide}>
            <X size={16} aria-hidden />
            <span className="visually-hidden">إغلاق</span>
          </button>
        </>
      )}
    </div>
  );
  return { notify, element };
}
