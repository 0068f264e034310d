// The application root: the sign-in screen until a login succeeds, then the rules gate
// around the workspace; a lock goes back to sign-in with its reason. Also the two
// screens that replace the whole interface when the start or the rendering fails.

import { Component, useEffect, useState } from 'react';
import type { ErrorInfo, ReactNode } from 'react';
import { RotateCcw } from 'lucide-react';
import { backend } from '../lib/backend';
import { installFocusKeeper } from '../controls';
import { readTheme, saveTheme } from './prefs';
import type { Theme } from './prefs';
import { SignInScreen } from './screens/SignInScreen';
import { RulesGate } from './screens/RulesGate';
import { Workspace } from './workspace/Workspace';
import { Logo } from './Logo';

const LIGHT_QUERY = '(prefers-color-scheme: light)';

function prefersLight(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(LIGHT_QUERY).matches;
}

function reload(): void {
  window.location.reload();
}

function FailureScreen({ heading, text, button }: { heading: string; text: string; button: string }) {
  return (
    <main className="fatal">
      <h1>{heading}</h1>
      <p>{text}</p>
      <button type="button" className="button primary" onClick={reload}>
        <RotateCcw size={16} aria-hidden />
        {button}
      </button>
    </main>
  );
}

/** The screen shown when the core's start facts could not be read. */
export function BackendStartScreen() {
  return (
    <FailureScreen
      heading="تعذر تشغيل خدمة البرنامج"
      text="أغلق البرنامج وأعد فتحه. إذا تكرر الخطأ فراجع الدعم مع رمز الخطأ: BACKEND_START."
      button="إعادة المحاولة"
    />
  );
}

/** Replaces the whole interface with a reload screen when anything below fails to render. */
export class RootErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('[quarn] the interface failed to render', error, info.componentStack);
  }

  render() {
    if (this.state.failed) {
      return (
        <FailureScreen
          heading="تعذر عرض الواجهة"
          text="أعد فتح الواجهة. بياناتك محفوظة على الجهاز."
          button="إعادة فتح الواجهة"
        />
      );
    }
    return this.props.children;
  }
}

let focusKeeperInstalled = false;

export function AppRoot() {
  const [signedIn, setSignedIn] = useState(false);
  const [notice, setNotice] = useState('');
  const [theme, setTheme] = useState<Theme>(() => readTheme(prefersLight()));

  useEffect(() => {
    if (focusKeeperInstalled) return;
    focusKeeperInstalled = true;
    installFocusKeeper();
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(LIGHT_QUERY);
    const onChange = () => setTheme(readTheme(query.matches));
    query.addEventListener?.('change', onChange);
    return () => query.removeEventListener?.('change', onChange);
  }, []);

  const onTheme = (value: string) => {
    const next: Theme = value === 'light' ? 'light' : 'dark';
    saveTheme(next);
    setTheme(next);
  };

  if (!signedIn) {
    return (
      <SignInScreen
        notice={notice}
        onLogin={() => {
          setNotice('');
          setSignedIn(true);
        }}
      />
    );
  }
  return (
    <RulesGate logo={<Logo />}>
      <Workspace
        theme={theme}
        onTheme={onTheme}
        onLock={(reason?: string) => {
          backend.lock();
          setNotice(reason ?? '');
          setSignedIn(false);
        }}
      />
    </RulesGate>
  );
}
