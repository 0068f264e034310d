// Alerts, empty and loading states, the screen-reader status line, page titles and panels.

import type { ReactNode } from 'react';
import { FolderOpen, LoaderCircle } from 'lucide-react';
import { isolateNumbersIn } from './isolate';

export function Alert({ children }: { children: ReactNode }) {
  return (
    <div className="alert" role="alert">
      {isolateNumbersIn(children)}
    </div>
  );
}

export function EmptyState({ title, detail, action }: { title: ReactNode; detail?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty">
      <FolderOpen size={30} aria-hidden="true" />
      <strong className="empty-title">{title}</strong>
      {detail && <p>{isolateNumbersIn(detail)}</p>}
      {action}
    </div>
  );
}

export function Loading() {
  return (
    <div className="loading" role="status">
      <LoaderCircle size={24} className="spin" aria-hidden="true" />
      <p> جارٍ تحميل البيانات…</p>
    </div>
  );
}

/** A status that only screen readers hear. */
export function LiveStatus({ text }: { text: string }) {
  return (
    <p className="visually-hidden" role="status" aria-live="polite">
      {isolateNumbersIn(text)}
    </p>
  );
}

export function PageTitle({ title, description, action }: { title: ReactNode; description?: ReactNode; action?: ReactNode }) {
  return (
    <div className="page-title">
      <div>
        <h1 tabIndex={-1}>{title}</h1>
        {description && <p>{isolateNumbersIn(description)}</p>}
      </div>
      {action}
    </div>
  );
}

export function Panel({ title, description, children }: { title?: ReactNode; description?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel">
      {(title || description) && (
        <div className="panel-heading">
          {title && <h2>{title}</h2>}
          {description && <p>{isolateNumbersIn(description)}</p>}
        </div>
      )}
      {children}
    </section>
  );
}
