// A link that saves a copy of a media file. A stored file is written by the core to a
// place the user picks in the save dialog; a file not stored yet downloads as a link.

import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { backend } from '../../lib';
import { Alert, errorText } from '../../controls';

export const SAVED_COPY_TEXT = 'حُفظت نسخة من الملف.';
export const DOCUMENT_CODE_TEXT = 'أدخل رمز المكتب لحفظ نسخة من المستند.';

export interface SaveCopyLinkProps {
  /** The media id of a stored file; absent for a file picked in this page. */
  id?: string | null;
  name: string;
  url: string;
  label: ReactNode;
  className?: string;
  icon?: ReactNode;
}

type Outcome = { kind: 'none' } | { kind: 'saved' } | { kind: 'failed'; text: string };

export function SaveCopyLink({ id, name, url, label, className, icon }: SaveCopyLinkProps) {
  const [outcome, setOutcome] = useState<Outcome>({ kind: 'none' });
  const running = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const click = async (event: MouseEvent<HTMLAnchorElement>) => {
    if (!id) return; // the link's own download
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setOutcome({ kind: 'none' });
    try {
      const saved = await backend.mediaExport(id);
      if (live.current && saved) setOutcome({ kind: 'saved' });
    } catch (failure) {
      const forbidden = (failure as { code?: unknown } | null)?.code === 'FORBIDDEN';
      if (live.current) setOutcome({ kind: 'failed', text: forbidden ? DOCUMENT_CODE_TEXT : errorText(failure) });
    } finally {
      running.current = false;
    }
  };

  return (
    <>
      <a href={url} download={name} className={className} onClick={click}>
        {icon}
        {label}
      </a>
      {outcome.kind === 'saved' && (
        <span className="save-copy-done" role="status">
          {SAVED_COPY_TEXT}
        </span>
      )}
      {outcome.kind === 'failed' && <Alert>{outcome.text}</Alert>}
    </>
  );
}
