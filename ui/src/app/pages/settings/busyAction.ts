// One action at a time for a form of the settings page: a second press while one runs
// is ignored, and a refusal becomes the form's error text.

import { useCallback, useRef, useState } from 'react';
import { errorText } from '../../../controls';

export function useBusyAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  /** Runs `work` unless an action runs; a failure is shown as `refusal` words it. */
  const run = useCallback(async (work: () => Promise<void>, refusal: (failure: unknown) => string = errorText) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await work();
    } catch (failure) {
      setError(refusal(failure));
    }
    running.current = false;
    setBusy(false);
  }, []);
  return { busy, error, setError, run, running };
}
