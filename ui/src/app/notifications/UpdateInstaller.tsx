// The installation of an offered update inside its notification: a confirmation, then
// the download progress; a failure goes back to the button with its text.

import { useState } from 'react';
import { Alert, Button } from '../../controls';
import { progressText } from './notices';
import { installUpdate } from './updates';

const FAILED = 'تعذر تثبيت التحديث. أعد المحاولة لاحقاً.';

type Phase = { kind: 'idle' } | { kind: 'confirm' } | { kind: 'running'; percent: number | null };

export function UpdateInstaller() {
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const [error, setError] = useState('');

  const start = async () => {
    setError('');
    setPhase({ kind: 'running', percent: null });
    try {
      await installUpdate((percent) => setPhase({ kind: 'running', percent }));
    } catch (failure) {
      setPhase({ kind: 'idle' });
      setError(typeof failure === 'string' && failure.trim() !== '' ? failure : FAILED);
    }
  };

  if (phase.kind === 'confirm') {
    return (
      <div className="update-confirm">
        <p>يُغلق البرنامج ويُعاد فتحه بعد التثبيت. احفظ أي عمل مفتوح أولاً.</p>
        <div className="update-actions">
          <Button tone="primary" onClick={() => void start()}>
            ابدأ التحديث
          </Button>
          <Button onClick={() => setPhase({ kind: 'idle' })}>لاحقاً</Button>
        </div>
      </div>
    );
  }
  if (phase.kind === 'running') {
    return (
      <div className="update-progress">
        <p role="status">{progressText(phase.percent)}</p>
        <progress max={100} {...(phase.percent === null ? {} : { value: phase.percent })} aria-label="تقدم تنزيل التحديث" />
      </div>
    );
  }
  return (
    <>
      <Button className="support-link" onClick={() => setPhase({ kind: 'confirm' })}>
        تحديث الآن
      </Button>
      {error && <Alert>{error}</Alert>}
    </>
  );
}
