// The labelled form fields of the pages. Each field has an id (given or generated);
// its error and hint sit below it, numbers isolated, and are named by aria-describedby.

import {
  useLayoutEffect,
  useRef,
  useState,
  type InputHTMLAttributes,
  type ReactNode,
  type TextareaHTMLAttributes,
} from 'react';
import { flushSync } from 'react-dom';
import { Eye, EyeOff, Search, X } from 'lucide-react';
import { isolateNumbers } from './isolate';
import { useFieldIds } from './ids';
import { useFieldsReadOnly } from './readOnly';

function Label({ htmlFor, text, required }: { htmlFor: string; text: ReactNode; required?: boolean }) {
  return (
    <label htmlFor={htmlFor}>
      {text}
      {required && <span aria-hidden="true"> *</span>}
    </label>
  );
}

/** The error and hint lines below a field. */
export function FieldNotes({ error, hint, errorId, hintId, alert }: { error?: string; hint?: ReactNode; errorId: string; hintId: string; alert?: boolean }) {
  return (
    <>
      {error && (
        <small className="field-error" id={errorId} role={alert ? 'alert' : undefined}>
          {isolateNumbers(error)}
        </small>
      )}
      {hint && <small id={hintId}>{typeof hint === 'string' ? isolateNumbers(hint) : hint}</small>}
    </>
  );
}

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'autoFocus'> {
  label: ReactNode;
  error?: string;
  hint?: ReactNode;
  /** Marks the input for the first focus of its dialog. */
  autoFocus?: boolean;
}

export function TextField({ label, error, hint, id, required, autoFocus, className, readOnly, onChange, ...rest }: TextFieldProps) {
  const ids = useFieldIds(id, error, hint);
  const held = useFieldsReadOnly();
  return (
    <div className={className ? `field ${className}` : 'field'}>
      <Label htmlFor={ids.id} text={label} required={required} />
      <input
        {...rest}
        id={ids.id}
        readOnly={held || readOnly}
        onChange={held ? undefined : onChange}
        required={required}
        data-autofocus={autoFocus ? '' : undefined}
        aria-invalid={error ? true : undefined}
        aria-describedby={ids.describedBy}
      />
      <FieldNotes error={error} hint={hint} errorId={ids.errorId} hintId={ids.hintId} />
    </div>
  );
}

export type SelectOptions = ReadonlyArray<readonly [string, string]> | Readonly<Record<string, string>>;

export interface SelectFieldProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  options: SelectOptions;
  /** The label of a first choice with the value ""; "غير محدد" by default, none when "". */
  empty?: string;
  disabled?: boolean;
  error?: string;
  hint?: ReactNode;
  required?: boolean;
  id?: string;
}

export function SelectField({ label, value, onChange, options, empty = 'غير محدد', disabled, error, hint, required, id }: SelectFieldProps) {
  const ids = useFieldIds(id, error, hint);
  const held = useFieldsReadOnly();
  const pairs = Array.isArray(options) ? options : Object.entries(options);
  return (
    <div className="field">
      <Label htmlFor={ids.id} text={label} required={required} />
      <select
        id={ids.id}
        value={value}
        disabled={disabled}
        required={required}
        onChange={(e) => {
          if (!held) onChange(e.target.value);
        }}
        aria-readonly={held || undefined}
        aria-invalid={error ? true : undefined}
        aria-describedby={ids.describedBy}
      >
        {empty !== '' && <option value="">{empty}</option>}
        {pairs.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
      <FieldNotes error={error} hint={hint} errorId={ids.errorId} hintId={ids.hintId} />
    </div>
  );
}

export interface TextAreaFieldProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'onChange' | 'value' | 'autoFocus'> {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  hint?: ReactNode;
  error?: string;
  autoFocus?: boolean;
}

export function TextAreaField({ label, value, onChange, hint, error, required, autoFocus, id, readOnly, ...rest }: TextAreaFieldProps) {
  const ids = useFieldIds(id, error, hint);
  const held = useFieldsReadOnly();
  return (
    <div className="field">
      <Label htmlFor={ids.id} text={label} required={required} />
      <textarea
        {...rest}
        id={ids.id}
        rows={3}
        className="resize-none"
        value={value}
        required={required}
        readOnly={held || readOnly}
        onChange={(e) => {
          if (!held) onChange(e.target.value);
        }}
        data-autofocus={autoFocus ? '' : undefined}
        aria-invalid={error ? true : undefined}
        aria-describedby={ids.describedBy}
      />
      <FieldNotes error={error} hint={hint} errorId={ids.errorId} hintId={ids.hintId} />
    </div>
  );
}

export interface CheckLineProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  children: ReactNode;
  error?: string;
  /** Keeps a click from reaching a clickable row around the line. */
  stopPropagation?: boolean;
  disabled?: boolean;
}

export function CheckLine({ checked, onChange, children, error, stopPropagation, disabled }: CheckLineProps) {
  const ids = useFieldIds(undefined, error, undefined);
  const held = useFieldsReadOnly();
  return (
    <>
      <label className="check-line" onClick={stopPropagation ? (e) => e.stopPropagation() : undefined}>
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(e) => {
            if (!held) onChange(e.target.checked);
          }}
          aria-readonly={held || undefined}
          aria-invalid={error ? true : undefined}
          aria-describedby={ids.describedBy}
        />
        {children}
      </label>
      {error && (
        <p className="check-error" id={ids.errorId}>
          {isolateNumbers(error)}
        </p>
      )}
    </>
  );
}

export interface SecretFieldProps {
  value: string;
  onChange: (value: string) => void;
  label?: ReactNode;
  error?: string;
  autoComplete?: string;
  autoFocus?: boolean;
  hint?: ReactNode;
  /** A digit keyboard and at most 6 characters, for the quick PIN. */
  numeric?: boolean;
  id?: string;
}

export function SecretField({
  value,
  onChange,
  label = 'رمز المكتب',
  error,
  autoComplete = 'current-password',
  autoFocus,
  hint,
  numeric,
  id,
}: SecretFieldProps) {
  const ids = useFieldIds(id, error, hint);
  const held = useFieldsReadOnly();
  const [shown, setShown] = useState(false);
  return (
    <div className="field">
      <Label htmlFor={ids.id} text={label} />
      <div className="secret">
        <input
          id={ids.id}
          type={shown ? 'text' : 'password'}
          dir="ltr"
          value={value}
          autoComplete={autoComplete}
          inputMode={numeric ? 'numeric' : undefined}
          maxLength={numeric ? 6 : undefined}
          readOnly={held}
          onChange={(e) => {
            if (!held) onChange(e.target.value);
          }}
          data-autofocus={autoFocus ? '' : undefined}
          aria-invalid={error ? true : undefined}
          aria-describedby={ids.describedBy}
        />
        <button type="button" aria-label="إظهار الرمز" aria-pressed={shown} onClick={() => setShown((s) => !s)}>
          {shown ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
        </button>
      </div>
      <FieldNotes error={error} hint={hint} errorId={ids.errorId} hintId={ids.hintId} alert />
    </div>
  );
}

export const SEARCH_LABEL = 'البحث بالمالك أو هاتفه، الحي، رقم القطعة، أو المساحة مثل 250 م';

export interface SearchBoxProps {
  value: string;
  onChange: (value: string) => void;
  label?: string;
  /** Shorter placeholders, tried in order after the label when it does not fit. */
  placeholders?: string[];
}

// One context for every measure: making a canvas context costs more than measuring.
let measuring: CanvasRenderingContext2D | null | undefined;

// The first placeholder whose width, in the placeholder's own font, fits `room` pixels;
// the last when none fits. Without a canvas (no measuring) the first one.
function fittingPlaceholder(input: HTMLInputElement, room: number, choices: string[]): string {
  if (measuring === undefined) measuring = document.createElement('canvas').getContext?.('2d') ?? null;
  const context = measuring;
  if (!context) return choices[0];
  const style = getComputedStyle(input, '::placeholder');
  context.font = style.font || `${style.fontSize} ${style.fontFamily}`;
  return choices.find((text) => context.measureText(text).width <= room) ?? choices[choices.length - 1];
}

// The room for text inside the box: its width without the inline padding. Reading it
// lays the page out, so it is read only where no observer gives it.
function textRoom(input: HTMLInputElement): number {
  const box = getComputedStyle(input);
  return input.clientWidth - (parseFloat(box.paddingInlineStart) || 0) - (parseFloat(box.paddingInlineEnd) || 0);
}

export function SearchBox({ value, onChange, label = SEARCH_LABEL, placeholders = [] }: SearchBoxProps) {
  const input = useRef<HTMLInputElement>(null);
  const choices = [label, ...placeholders];
  const key = choices.join('\n');
  const [placeholder, setPlaceholder] = useState(label);
  // The fitting placeholder for the last width the observer reported; null before one.
  const fitting = useRef<() => string | null>(() => null);
  const typed = value !== '';

  useLayoutEffect(() => {
    const element = input.current;
    const list = key.split('\n');
    fitting.current = () => null;
    if (!element || list.length === 1) {
      setPlaceholder(list[0]);
      return;
    }
    if (typeof ResizeObserver === 'undefined') {
      setPlaceholder(fittingPlaceholder(element, textRoom(element), list));
      return;
    }
    // The observer tells the content width after each layout, before the paint: the
    // mount forces no layout of its own, and the first frame shows the fitting text.
    // The placeholder shows only in an empty box: while the box holds text a new width
    // (the clear button showing) waits for the box to empty, so a key's frame is not
    // rendered and laid out a second time for a text nobody sees.
    let room: number | null = null;
    fitting.current = () => (room === null ? null : fittingPlaceholder(element, room, list));
    const measure = () => {
      const next = element.value === '' ? fitting.current() : null;
      if (next !== null) flushSync(() => setPlaceholder(next));
    };
    const resize = new ResizeObserver((entries) => {
      room = entries[entries.length - 1].contentRect.width;
      measure();
    });
    resize.observe(element);
    let live = true;
    document.fonts?.ready.then(() => live && measure());
    return () => {
      live = false;
      resize.disconnect();
    };
  }, [key]);

  // Emptied: the placeholder fits the last width reported, before the box is painted.
  useLayoutEffect(() => {
    const next = typed ? null : fitting.current();
    if (next !== null) setPlaceholder(next);
  }, [typed]);

  return (
    <div className="search">
      <Search size={18} aria-hidden="true" />
      <input ref={input} type="search" aria-label={label} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
      {value !== '' && (
        <button
          type="button"
          aria-label="مسح البحث"
          onClick={() => {
            onChange('');
            input.current?.focus();
          }}
        >
          <X size={16} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
