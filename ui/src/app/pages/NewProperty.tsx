// The add-property page: the property form with its draft. Everything typed, chosen and
// attached is kept on this computer as one draft, written after a quiet spell following
// the last change, at page hide, on leaving and before the window closes; a draft found
// on arrival is offered to be continued or thrown away, and it is removed once the
// property is saved.

import { useCallback, useEffect, useRef, useState } from 'react';
import { formatDateTime } from '../../lib';
import { Alert, Button, Loading, PageTitle, Panel, errorText } from '../../controls';
import { beforeWindowClose } from '../desktop';
import { propertyDraftStore } from './property/draftStore';
import { PropertyForm } from './property/PropertyForm';
import type { ListProperty, PropertyDraft } from './property/formModel';

export interface NewPropertyProps {
  onDone: (saved: { id: string; version: number }) => void;
  onCancel: () => void;
  onDirty?: (dirty: boolean) => void;
  properties?: readonly ListProperty[];
  onPreview?: (property: ListProperty) => void;
}

/** Quiet typing before the pending draft is written, at the least. */
export const DRAFT_DEBOUNCE_MS = 350;
/** After a slow write the quiet spell is this many times the time that write took... */
export const DRAFT_QUIET_PER_WRITE = 4;
/** ...and at most this long. */
export const DRAFT_QUIET_MAX_MS = 5000;

// Every write copies all the draft's files again (600 MB for 20 photos of 30 MB), so a
// slow write stretches the quiet spell before the next: the copies take at most about a
// fifth of the time of someone typing with pauses, and a typed key waits at most
// DRAFT_QUIET_MAX_MS for its write. Page hide, leaving and closing still write at once.
function quietAfter(lastWriteMs: number): number {
  return Math.min(DRAFT_QUIET_MAX_MS, Math.max(DRAFT_DEBOUNCE_MS, DRAFT_QUIET_PER_WRITE * lastWriteMs));
}

type Phase = 'loading' | 'choose' | 'editing' | 'error';
type Saved = { id: string; version: number };

const TITLE = 'إضافة عقار';

export default function NewProperty({ onDone, onCancel, onDirty, properties, onPreview }: NewPropertyProps) {
  const store = propertyDraftStore;
  const [phase, setPhase] = useState<Phase>('loading');
  const [draft, setDraft] = useState<PropertyDraft | null>(null);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const [afterSave, setAfterSave] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const pending = useRef<PropertyDraft | null>(null);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const writing = useRef<Promise<unknown>>(Promise.resolve());
  const lastWriteMs = useRef(0);
  const mounted = useRef(true);
  const done = useRef(false);
  const saved = useRef<Saved | null>(null);

  useEffect(() => {
    let live = true;
    setPhase('loading');
    store.read().then(
      (found) => {
        if (!live) return;
        setDraft(found);
        setPhase(found ? 'choose' : 'editing');
      },
      (failure) => {
        if (!live) return;
        setError(errorText(failure));
        setPhase('error');
      },
    );
    return () => {
      live = false;
    };
  }, [store, attempt]);

  const writePending = useCallback(async () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const held = pending.current;
    pending.current = null;
    const n = generation.current;
    if (!held || done.current) return;
    const started = Date.now();
    const write = store.write(held);
    writing.current = write.catch(() => undefined);
    try {
      await write;
      lastWriteMs.current = Date.now() - started;
      if (mounted.current && generation.current === n && !done.current) {
        setError('');
        setStatus('حُفظت المسودة على هذا الجهاز');
      }
    } catch (failure) {
      // A newer change is pending already: this late failure keeps quiet.
      if (generation.current !== n || done.current) return;
      pending.current = held;
      if (mounted.current) {
        setStatus('');
        setError(`لم تُحفظ المسودة. تأكد من مساحة الجهاز ثم أعد المحاولة. ${errorText(failure)}`);
      }
    }
  }, [store]);

  // The pending draft reaches the store when the page is hidden, when it is left and
  // before the window closes (which also waits for a write already on its way).
  useEffect(() => {
    mounted.current = true;
    const onHide = () => void writePending();
    window.addEventListener('pagehide', onHide);
    const unregister = beforeWindowClose(async () => {
      await writePending();
      await writing.current;
    });
    return () => {
      mounted.current = false;
      window.removeEventListener('pagehide', onHide);
      unregister();
      void writePending();
    };
  }, [writePending]);

  const receiveDraft = useCallback(
    (next: PropertyDraft) => {
      generation.current += 1;
      pending.current = next;
      setStatus('جارٍ حفظ المسودة…');
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => void writePending(), quietAfter(lastWriteMs.current));
    },
    [writePending],
  );

  const receiveSaved = async (result: Saved) => {
    done.current = true;
    saved.current = result;
    pending.current = null;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    try {
      await store.complete();
    } catch {
      onDirty?.(false);
      if (!mounted.current) return;
      setError('تم حفظ العقار، لكن تعذر حذف المسودة القديمة. ارجع للدليل ولا تحفظها مرة أخرى.');
      setAfterSave(true);
      setPhase('error');
      return;
    }
    onDone(result);
  };

  const discard = async () => {
    try {
      await store.clear();
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
      return;
    }
    if (!mounted.current) return;
    setDraft(null);
    setError('');
    setPhase('editing');
  };

  switch (phase) {
    case 'loading':
      return (
        <>
          <PageTitle title={TITLE} />
          <Loading />
        </>
      );
    case 'error':
      return (
        <>
          <PageTitle title={TITLE} />
          <div className="alert" role="alert">
            {error}
            {afterSave ? (
              <Button className="compact" onClick={() => onDone(saved.current!)}>
                الرجوع للدليل
              </Button>
            ) : (
              <Button
                className="compact"
                onClick={() => {
                  setError('');
                  setAttempt((n) => n + 1);
                }}
              >
                إعادة المحاولة
              </Button>
            )}
          </div>
        </>
      );
    case 'choose':
      return (
        <>
          <PageTitle title={TITLE} />
          <Panel title="لديك مسودة عقار غير مكتملة" description="يمكنك استكمالها مع مرفقاتها، أو حذف المسودة والبدء بعقار جديد.">
            <p className="draft-saved-at">{`آخر حفظ: ${formatDateTime(draft!.updatedAt)}`}</p>
            {error && <Alert>{error}</Alert>}
            <div className="form-actions">
              <Button
                tone="primary"
                data-autofocus=""
                onClick={() => {
                  setPhase('editing');
                  onDirty?.(true);
                }}
              >
                استكمال المسودة
              </Button>
              <Button onClick={() => void discard()}>حذف المسودة وبدء جديد</Button>
              <Button tone="ghost" onClick={onCancel}>
                الرجوع للدليل
              </Button>
            </div>
          </Panel>
        </>
      );
    case 'editing':
      return (
        <>
          {error && (
            <div className="alert" role="alert">
              {error}
              <Button className="compact" onClick={() => void writePending()}>
                إعادة حفظ المسودة
              </Button>
            </div>
          )}
          <PropertyForm
            properties={properties}
            initialDraft={draft}
            onDraft={receiveDraft}
            onDirty={onDirty}
            onCancel={onCancel}
            onDone={(result) => void receiveSaved(result)}
            onPreview={onPreview}
            status={status || 'تُحفظ المسودة تلقائياً على هذا الجهاز.'}
          />
        </>
      );
  }
}
