// The automatic lock: after the chosen minutes without use the workspace locks, with a
// warning dialog that counts down the last 30 seconds. An unsaved edit (`hold`) or a
// dialog with typed text keeps the program open; the new-property form's draft stays
// on this computer, so it does not.

import { useEffect, useRef, useState } from 'react';
import { backend } from '../../lib/backend';
import { autoLockState, autoLockWarningText, autoLockedNotice } from '../../lib';
import { Button, Dialog, LiveStatus } from '../../controls';
import { onAutoLockChanged } from './events';
import { idleNow, installIdleClockHook } from './idleClock';
import { hasTypedDialogInput } from './typedDialogInput';
import './autolock.css';

export const CHECK_INTERVAL_MS = 1000;
export const WARNING_SECONDS = 30;
const ACTIVITY = ['keydown', 'pointerdown', 'pointermove', 'mousedown', 'mousemove', 'wheel', 'touchstart'] as const;
const ANNOUNCED_AT = 10;

export interface AutoLockWatcherProps {
  /** True while an unsaved edit other than the new-property form is open. */
  hold: boolean;
  /** True while the new-property form has unsaved data (kept in its draft). */
  draftKept: boolean;
  /** The workspace's lock, given the reason shown on the sign-in screen. */
  onLock: (reason: string) => void;
}

export function AutoLockWatcher({ hold, draftKept, onLock }: AutoLockWatcherProps) {
  const [minutes, setMinutes] = useState(0);
  const [secondsLeft, setSecondsLeft] = useState<number | null>(null);
  const last = useRef(0);
  const warning = useRef(false);
  const latest = useRef({ hold, onLock });
  latest.current = { hold, onLock };

  useEffect(() => {
    installIdleClockHook();
    let live = true;
    backend.autoLockMinutes().then(
      (m) => live && setMinutes(m),
      () => undefined,
    );
    const stop = onAutoLockChanged((m) => setMinutes(m));
    return () => {
      live = false;
      stop();
    };
  }, []);

  useEffect(() => {
    const showWarning = (s: number | null) => {
      warning.current = s !== null;
      setSecondsLeft(s);
    };
    showWarning(null);
    if (autoLockState(minutes, 0).kind === 'off') return;
    last.current = idleNow();
    const onActivity = () => {
      if (!warning.current) last.current = idleNow();
    };
    const options = { capture: true, passive: true } as const;
    for (const name of ACTIVITY) window.addEventListener(name, onActivity, options);
    const timer = setInterval(() => {
      if (latest.current.hold || hasTypedDialogInput()) {
        last.current = idleNow();
        if (warning.current) showWarning(null);
        return;
      }
      const state = autoLockState(minutes, idleNow() - last.current);
      if (state.kind === 'lock') {
        clearInterval(timer);
        latest.current.onLock(autoLockedNotice(minutes));
      } else if (state.kind === 'warning') {
        showWarning(state.secondsLeft);
      } else if (warning.current) {
        showWarning(null);
      }
    }, CHECK_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      for (const name of ACTIVITY) window.removeEventListener(name, onActivity, options);
    };
  }, [minutes]);

  if (secondsLeft === null) return null;
  const resume = () => {
    last.current = idleNow();
    warning.current = false;
    setSecondsLeft(null);
  };
  const title = autoLockWarningText(secondsLeft);
  return (
    <Dialog title={title} onClose={resume}>
      <div className="autolock-warning">
        <div className="autolock-meter" aria-hidden="true">
          <span style={{ inlineSize: `${(Math.min(secondsLeft, WARNING_SECONDS) / WARNING_SECONDS) * 100}%` }} />
        </div>
        <p>
          {draftKept
            ? 'لم يُستخدم البرنامج منذ مدة، فيُقفل حمايةً لبيانات المكتب. تبقى مسودة العقار الجديد محفوظة على هذا الجهاز.'
            : 'لم يُستخدم البرنامج منذ مدة، فيُقفل حمايةً لبيانات المكتب.'}
        </p>
        <LiveStatus text={secondsLeft <= ANNOUNCED_AT ? `${autoLockWarningText(ANNOUNCED_AT)}.` : ''} />
        <div className="form-actions">
          <Button tone="primary" data-autofocus="" onClick={resume}>
            متابعة العمل
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
