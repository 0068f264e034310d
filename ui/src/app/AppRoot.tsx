// The application root: the sign-in screen until a login succeeds, then the rules gate
// around the workspace; a lock goes back to sign-in with its reason. Also the two
// screens that replace the whole interface when the start or the rendering fails.

import { Component, useEffect, useState } from 'react';
import type { ComponentProps, ErrorInfo, ReactNode } from 'react';
import { RotateCcw } from 'lucide-react';
import { backend } from '../lib/backend';
import { Loading } from '../controls/feedback';
import { installFocusKeeper } from '../controls/focus';
import { readTheme, saveTheme } from './prefs';
import type { Theme } from './prefs';
import { SignInScreen } from './screens/SignInScreen';
import { lazyChunk, whenIdle } from './workspace/lazyChunk';
import { Logo } from './Logo';
import type { RulesGate as RulesGateScreen } from './screens/RulesGate';
import type { Workspace as WorkspaceScreen } from './workspace/Workspace';

// A start loads and paints the sign-in screen only; the rules gate and the workspace
// load in idle time after it, or at once when a login comes first.
const RulesGate = lazyChunk<ComponentProps<typeof RulesGateScreen>>(() => import('./screens/RulesGate').then((m) => ({ default: m.RulesGate })));
const Workspace = lazyChunk<ComponentProps<typeof WorkspaceScreen>>(() => import('./workspace/Workspace').then((m) => ({ default: m.Workspace })));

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

  useEffect(
    () =>
      whenIdle(() => {
        // A failed load is tried again when the screen is needed, and shows there.
        for (const chunk of [RulesGate, Workspace]) chunk.preload().catch(() => undefined);
      }),
    [],
  );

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
    <RulesGate.Component logo={<Logo />} fallback={<Loading />}>
      <Workspace.Component
        fallback={<Loading />}
        theme={theme}
        onTheme={onTheme}
        onLock={(reason?: string) => {
          backend.lock();
          setNotice(reason ?? '');
          setSignedIn(false);
        }}
      />
    </RulesGate.Component>
  );
}
