// The office code asked again for a sensitive step, and the prompt that asks for it
// when a finance write is refused because the shared finance window has closed.

import { useEffect, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import { ShieldCheck } from 'lucide-react';
import { backend, isFinanceScope, setReauthorizeHandler } from '../../lib/backend';
import { countPhrase, minuteForms } from '../../lib';
import { Button, Dialog, SecretField, errorText, focusFirstInvalid } from '../../controls';

const TEN_MINUTES = countPhrase(10, minuteForms);

export interface SectionAuthorizationProps {
  scope: string;
  title: string;
  onSuccess: () => void;
  onClose: () => void;
  lead?: string;
}

/** Asks the core whether `scope` is already granted; when not, asks for the office code
 * until the user gives it (then `onSuccess`) or gives up (`onClose`). */
export function SectionAuthorization({ scope, title, onSuccess, onClose, lead }: SectionAuthorizationProps) {
  const [asking, setAsking] = useState(false);
  const [code, setCode] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const success = useRef(onSuccess);
  success.current = onSuccess;

  useEffect(() => {
    let live = true;
    setAsking(false);
    backend.granted(scope).then(
      (granted) => {
        if (!live) return;
        if (granted === true) success.current();
        else setAsking(true);
      },
      () => {
        if (live) setAsking(true);
      },
    );
    return () => {
      live = false;
    };
  }, [scope]);

  if (!asking) return null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      await backend.authorize(code, scope);
      setCode('');
      success.current();
    } catch (failure) {
      setCode('');
      setError(errorText(failure));
      focusFirstInvalid();
    }
    busyRef.current = false;
    setBusy(false);
  };

  const reach = isFinanceScope(scope)
    ? `لن نطلب الرمز مرة أخرى لأعمال السعي والمقبوضات خلال ${TEN_MINUTES} من آخر استخدام.`
    : 'يُطلب الرمز في كل مرة لهذه الخطوة.';
  return (
    <Dialog title={title} onClose={onClose} busy={busy}>
      <form onSubmit={submit} noValidate>
        <div className="gate-description">
          <ShieldCheck size={22} aria-hidden />
          <p>
            {lead ?? 'أدخل رمز المكتب للمتابعة.'} {reach}
          </p>
        </div>
        <SecretField label="رمز المكتب" value={code} onChange={setCode} error={error} autoFocus />
        <div className="form-actions">
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={busy}>
            متابعة
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

/** Placed once in the workspace: when a finance write is refused because the finance
 * window closed, asks for the code so that the write is sent again. */
export function FinanceTimeoutPrompt() {
  const [waiting, setWaiting] = useState<((granted: boolean) => void) | null>(null);
  const answer = useRef<((granted: boolean) => void) | null>(null);

  useEffect(() => {
    const remove = setReauthorizeHandler(
      () =>
        new Promise<boolean>((resolve) => {
          answer.current = resolve;
          setWaiting(() => resolve);
        }),
    );
    return () => {
      remove();
      answer.current?.(false);
      answer.current = null;
    };
  }, []);

  if (!waiting) return null;
  const settle = (granted: boolean) => {
    answer.current = null;
    setWaiting(null);
    waiting(granted);
  };
  return (
    <SectionAuthorization
      scope="finance"
      title="انتهت مهلة السعي والمقبوضات"
      lead={`مرّت ${TEN_MINUTES} بلا استخدام. أدخل رمز المكتب ليُحفظ ما كتبته.`}
      onSuccess={() => settle(true)}
      onClose={() => settle(false)}
    />
  );
}
