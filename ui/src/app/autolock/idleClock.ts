// The clock the automatic lock measures idle time on: monotonic, so that a change of
// the computer's clock neither locks at once nor never. A window driven by automation
// gets a hook that moves this clock forward, so a test need not wait minutes.

let skew = 0;

/** Milliseconds on the page's monotonic clock. */
export function idleNow(): number {
  return performance.now() + skew;
}

interface IdleClockHook {
  advance(ms: number): void;
}

/** Puts `__quarnIdleClock.advance(ms)` on the window while automation drives it
 * (`navigator.webdriver`); does nothing otherwise. */
export function installIdleClockHook(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  const target = window as unknown as { __quarnIdleClock?: IdleClockHook };
  target.__quarnIdleClock ??= {
    advance(ms: number) {
      if (Number.isFinite(ms) && ms > 0) skew += ms;
    },
  };
}
