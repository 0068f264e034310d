// The sign-in screen: the office code, or the quick PIN when one is set on this computer.
// The core checks, counts and throttles every attempt; this screen only sends it and
// shows the core's answer.

import { useEffect, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import { ArrowLeft } from 'lucide-react';
import { backend } from '../../lib/backend';
import { Button, SecretField, errorText, focusFirstInvalid } from '../../controls';
import { Logo } from '../Logo';
import { markPainted } from './paintMark';

export interface SignInScreenProps {
  onLogin: () => void;
  notice: string;
}

export function SignInScreen({ onLogin, notice }: SignInScreenProps) {
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [pinMode, setPinMode] = useState(false);
  const busyRef = useRef(false);
  const card = useRef<HTMLFormElement>(null);

  // The start-timing mark of the automation build; nothing elsewhere.
  useEffect(markPainted, []);

  // The field takes the focus when the screen opens and whenever the mode changes.
  useEffect(() => {
    card.current?.querySelector('input')?.focus();
  }, [pinMode]);

  useEffect(() => {
    let live = true;
    backend.pinStatus().then(
      (set) => {
        if (live && set) setPinMode(true);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    const typed = text;
    try {
      if (pinMode) {
        try {
          await backend.loginPin(typed);
        } catch (failure) {
          try {
            if (!(await backend.pinStatus())) setPinMode(false);
          } catch {
            // The mode stays when the second question fails.
          }
          throw failure;
        }
      } else {
        await backend.login(typed);
      }
      setText('');
      busyRef.current = false;
      onLogin();
      return;
    } catch (failure) {
      setText('');
      setError(errorText(failure));
      focusFirstInvalid();
    }
    busyRef.current = false;
    setBusy(false);
  };

  const greeting = backend.returning() ? 'أهلاً بعودتك إلى مكتبك' : 'أهلاً بك في مكتبك';
  return (
    <main className="login">
      <section className="login-card" aria-labelledby="login-heading">
        <Logo large />
        <span className="wordmark" dir="ltr" lang="en">
          QUARN
        </span>
        <h1 id="login-heading">{greeting}</h1>
        <p>برنامج QUARN لإدارة العقارات</p>
        <div role="status" aria-live="polite" className={notice ? 'login-notice' : 'visually-hidden'}>
          {notice}
        </div>
        <form ref={card} onSubmit={submit} noValidate>
          <SecretField
            key={pinMode ? 'pin' : 'code'}
            label={pinMode ? 'الرمز السريع' : 'رمز المكتب'}
            value={text}
            onChange={setText}
            error={error}
            numeric={pinMode}
            hint={pinMode ? '4 إلى 6 أرقام اخترتها من الإعدادات.' : undefined}
            autoFocus
          />
          <Button type="submit" tone="primary" busy={busy}>
            <span>الدخول إلى البرنامج</span>
            <ArrowLeft size={16} aria-hidden />
          </Button>
          {pinMode && (
            <button
              type="button"
              className="text-link"
              onClick={() => {
                setPinMode(false);
                setText('');
                setError('');
              }}
            >
              الدخول برمز المكتب
            </button>
          )}
        </form>
      </section>
    </main>
  );
}
