// The rules gate between sign-in and the workspace, the list of the rules, and the
// panel that shows them again in Settings.

import { useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { ArrowLeft, ScrollText } from 'lucide-react';
import { backend } from '../../lib/backend';
import { formatDate } from '../../lib';
import { Alert, Button, Dialog, Panel, errorText } from '../../controls';
import { RULES_VERSION, rulePoints, rulesIntro } from './rulesText';
import './rules.css';

const RETRY_MS = 500;

// Set once the rules are settled for this page life: later sign-ins skip the check.
let rulesSettled = false;

interface RulesStatus {
  required?: unknown;
  version?: unknown;
  acceptedAt?: unknown;
}

/** The rules as a numbered list. */
export function RulesList() {
  return (
    <ol className="rules-list">
      {rulePoints.map((point, i) => (
        <li key={point.title}>
          <span className="rules-number" aria-hidden>
            {i + 1}
          </span>
          <strong>{point.title}</strong>
          <span>{point.body}</span>
        </li>
      ))}
    </ol>
  );
}

function wait(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

type GateState = { kind: 'checking' } | { kind: 'open' } | { kind: 'asking'; earlier: boolean };

/** Shows `children` once the office has accepted the current rules, else the rules card. */
export function RulesGate({ logo, children }: { logo: ReactNode; children: ReactNode }) {
  const [state, setState] = useState<GateState>(() => (rulesSettled ? { kind: 'open' } : { kind: 'checking' }));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const busyRef = useRef(false);
  const acceptRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (rulesSettled) return;
    let live = true;
    const ask = () => backend.rules.status(RULES_VERSION) as Promise<RulesStatus>;
    (async () => {
      let status: RulesStatus;
      try {
        status = await ask();
      } catch {
        await wait(RETRY_MS);
        if (!live) return;
        try {
          status = await ask();
        } catch {
          if (!live) return;
          console.warn('[quarn] the rules check failed twice; the workspace opens without it');
          setState({ kind: 'open' });
          return;
        }
      }
      if (!live) return;
      if (status.required === true) {
        setState({ kind: 'asking', earlier: typeof status.version === 'number' && status.version > 0 });
      } else {
        rulesSettled = true;
        setState({ kind: 'open' });
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (state.kind === 'asking') acceptRef.current?.focus({ preventScroll: true });
  }, [state.kind]);

  if (state.kind === 'open') return <>{children}</>;
  if (state.kind === 'checking') return <main className="login" aria-busy="true" />;

  const accept = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      await backend.rules.accept(RULES_VERSION);
      rulesSettled = true;
      setState({ kind: 'open' });
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
    busyRef.current = false;
  };

  return (
    <main className="login">
      <section className="login-card welcome-card wide rules-card" aria-labelledby="rules-heading">
        {logo}
        <h1 id="rules-heading">قبل أن تبدأ</h1>
        <p id="rules-intro">{rulesIntro(state.earlier)}</p>
        <RulesList />
        {error && <Alert>{error}</Alert>}
        <Button ref={acceptRef} tone="primary" busy={busy} onClick={accept} aria-describedby="rules-intro">
          <span>موافق، ابدأ</span>
          <ArrowLeft size={16} aria-hidden />
        </Button>
      </section>
    </main>
  );
}

/** The rules again, in Settings, with the date the office accepted them. */
export function RulesPanel() {
  const [acceptedAt, setAcceptedAt] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    let live = true;
    (backend.rules.status(RULES_VERSION) as Promise<RulesStatus>).then(
      (status) => {
        if (live && typeof status.acceptedAt === 'string') setAcceptedAt(status.acceptedAt);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const description = acceptedAt
    ? `النسخة 2. وافق عليها المكتب في ${formatDate(acceptedAt)}.`
    : rulePoints.map((p) => p.title).join(' · ');
  return (
    <Panel title="القواعد والإرشادات" description={description}>
      <Button onClick={() => setOpen(true)}>
        <ScrollText size={16} aria-hidden />
        عرض القواعد والإرشادات
      </Button>
      {open && (
        <Dialog title="القواعد والإرشادات" onClose={() => setOpen(false)}>
          <RulesList />
        </Dialog>
      )}
    </Panel>
  );
}
