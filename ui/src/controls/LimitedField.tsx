// Text fields with a character limit. A paste that would pass the limit is cut at a
// whole character and the hint says so; near the limit the hint counts what is left.

import { useState, type ChangeEvent, type ClipboardEvent, type ReactNode } from 'react';
import { characterForms, countPhrase } from '../lib/catalog';
import { FieldNotes } from './fields';
import { useFieldIds } from './ids';
import { useFieldsReadOnly } from './readOnly';

/** The hint of a limited field: while it holds a paste that was cut to the limit,
 * that the paste was cut; at the limit, that it is reached; from 80 % of it, what is
 * left; otherwise the caller's own hint. Lengths count UTF-16 units, as the browser
 * does. */
export function limitHint(length: number, limit: number, pastedOver: boolean, hint?: ReactNode): ReactNode {
  const phrase = countPhrase(limit, characterForms);
  if (pastedOver) return `قُصّ النص الملصق إلى ${phrase}؛ راجع آخره.`;
  if (length >= limit) return `بلغ النص الحد: ${phrase}.`;
  if (length >= Math.ceil(limit * 0.8)) return `بقي ${countPhrase(limit - length, characterForms)} من ${limit}.`;
  return hint;
}

/** `text` cut to at most `units` UTF-16 units without splitting a character. */
export function cutToLimit(text: string, units: number): string {
  let out = '';
  for (const ch of text) {
    if (out.length + ch.length > units) break;
    out += ch;
  }
  return out;
}

type Editable = HTMLInputElement | HTMLTextAreaElement;

// Pastes in place of the selection, cut to the limit. `pastedOver` holds while the
// value is still the one the cut paste made (a cut at a whole character may stop one
// unit short of the limit).
function usePaste(value: string, limit: number, onChange: (value: string) => void, held: boolean) {
  const [cutValue, setCutValue] = useState<string | null>(null);
  const onPaste = (event: ClipboardEvent<Editable>) => {
    if (held) return;
    const pasted = event.clipboardData.getData('text');
    const field = event.currentTarget;
    const start = field.selectionStart ?? value.length;
    const end = field.selectionEnd ?? start;
    const before = value.slice(0, start);
    const after = value.slice(end);
    if (before.length + pasted.length + after.length <= limit) return;
    event.preventDefault();
    const next = before + cutToLimit(pasted, Math.max(0, limit - before.length - after.length)) + after;
    setCutValue(next);
    onChange(next);
  };
  const onTyped = (next: string) => {
    if (held) return;
    setCutValue(null);
    onChange(next);
  };
  return { pastedOver: cutValue !== null && cutValue === value, onPaste, onTyped };
}

export interface LimitedProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  limit: number;
  hint?: ReactNode;
  error?: string;
  required?: boolean;
  id?: string;
  placeholder?: string;
  /** The label is read by screen readers only. */
  labelHidden?: boolean;
  /** Marks the field for the first focus of its dialog. */
  autoFocus?: boolean;
  /** The rows of a text area. */
  rows?: number;
}

function LimitedLabel({ htmlFor, label, required, hidden }: { htmlFor: string; label: ReactNode; required?: boolean; hidden?: boolean }) {
  return (
    <label htmlFor={htmlFor} className={hidden ? 'visually-hidden' : undefined}>
      {label}
      {required && <span aria-hidden="true"> *</span>}
    </label>
  );
}

// The parts both limited fields share: the paste cut, the hint, the ids, and the
// attributes of the control itself.
function useLimited({ label, value, onChange, limit, hint, error, required, id, placeholder, labelHidden, autoFocus }: LimitedProps) {
  const held = useFieldsReadOnly();
  const { pastedOver, onPaste, onTyped } = usePaste(value, limit, onChange, held);
  const shownHint = limitHint(value.length, limit, pastedOver, hint);
  const ids = useFieldIds(id, error, shownHint);
  return {
    labelNode: <LimitedLabel htmlFor={ids.id} label={label} required={required} hidden={labelHidden} />,
    notes: <FieldNotes error={error} hint={shownHint} errorId={ids.errorId} hintId={ids.hintId} />,
    control: {
      id: ids.id,
      value,
      maxLength: limit,
      placeholder,
      required,
      readOnly: held,
      'data-autofocus': autoFocus ? '' : undefined,
      onPaste,
      onChange: (e: ChangeEvent<Editable>) => onTyped(e.target.value),
      'aria-invalid': error ? true : undefined,
      'aria-describedby': ids.describedBy,
    },
  };
}

export function LimitedInput(props: LimitedProps) {
  const { labelNode, notes, control } = useLimited(props);
  return (
    <div className="field">
      {labelNode}
      <input {...control} />
      {notes}
    </div>
  );
}

export function LimitedTextArea(props: LimitedProps) {
  const { labelNode, notes, control } = useLimited(props);
  return (
    <div className="field limited-textarea">
      {labelNode}
      <textarea className="resize-none" rows={props.rows} {...control} />
      {notes}
    </div>
  );
}
