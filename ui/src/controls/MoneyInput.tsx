// The one field through which the pages take a money amount in whole dinars. It reads
// Arabic-Indic digits, thousands separators of every kind and a scale word after the
// number ("1.5 مليون"), groups plain digits with commas while the user types without
// moving the caret, and keeps what it cannot read as an amount note for the form.

import { useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent, ReactNode } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { formatAmount, isAmountNote, makeAmountNote, normalizeAmountText, toLatinDigits } from '../lib';
import { useCurrencyUnit } from './Amount';
import { useFieldIds } from './ids';
import { useFieldsReadOnly } from './readOnly';
import { isolateNumbers } from './isolate';

export const MONEY_LIMIT = 999_999_999_999_999n;
export const UNREADABLE_MONEY = 'اكتب المبلغ كاملاً بالدينار، مثل 1,500,000';
export const NEGATIVE_MONEY = 'المبلغ لا يكون سالباً.';
export const MONEY_TOO_LARGE = 'المبلغ أكبر من الحد المدعوم.';

export type MoneyReading = { ok: true; value: string } | { ok: false; error: string };

const MARKS = /[\u200b-\u200f\u061c\ufeff\u202a-\u202e\u2066-\u2069]/g;
const DASH = /^[-\u2212\u2010-\u2015]|[-\u2212\u2010-\u2015]$/;
const SCALE_WORDS = ['ألف', 'الف', 'آلاف', 'الاف', 'ألاف', 'مليون', 'ملايين', 'مليار', 'مليارات'];
const SCALED = new RegExp(`^([\\d.,،٬٫ ]*\\d)\\s*(${SCALE_WORDS.join('|')})$`);

function scaleOf(word: string): bigint {
  if (word.endsWith('ف')) return 1000n;
  if (word.startsWith('مليار')) return 1_000_000_000n;
  return 1_000_000n;
}

function limited(value: bigint): MoneyReading {
  return value > MONEY_LIMIT ? { ok: false, error: MONEY_TOO_LARGE } : { ok: true, value: value.toString() };
}

// A plain number: one kind of separator at most, groups of three after a first group of
// one to three digits that are not all zeros.
function plainNumber(text: string): bigint | null {
  const classes = new Set<string>();
  for (const ch of text) {
    if (/\d/.test(ch)) continue;
    if (ch === '.') classes.add('point');
    else if (ch === ' ') classes.add('blank');
    else if (ch === ',' || ch === '،' || ch === '٬') classes.add('comma');
    else return null;
  }
  if (classes.size > 1) return null;
  const groups = text.split(/[., ،٬]/);
  if (groups.length > 1) {
    const [first, ...rest] = groups;
    if (!/^\d{1,3}$/.test(first) || /^0+$/.test(first) || rest.some((g) => !/^\d{3}$/.test(g))) return null;
  } else if (!/^\d+$/.test(text)) {
    return null;
  }
  return BigInt(groups.join(''));
}

/** Reads a typed amount into whole dinars as a plain digit text ("" for an empty text),
 * or the Arabic reason it cannot be read. */
export function parseMoneyText(typed: string): MoneyReading {
  const text = toLatinDigits(typed).replace(MARKS, '').trim().replace(/\s+/g, ' ');
  if (text === '') return { ok: true, value: '' };
  if (DASH.test(text) && /\d/.test(text)) return { ok: false, error: NEGATIVE_MONEY };
  const scaled = SCALED.exec(text);
  if (scaled) {
    const [, number, word] = scaled;
    const scale = scaleOf(word);
    const decimal = /^(\d+)[.٫](\d{1,3})$/.exec(number);
    if (decimal) {
      const whole = BigInt(decimal[1]) * scale;
      const fraction = (BigInt(decimal[2].padEnd(3, '0')) * scale) / 1000n;
      return limited(whole + fraction);
    }
    const plain = plainNumber(number);
    return plain === null ? { ok: false, error: UNREADABLE_MONEY } : limited(plain * scale);
  }
  const plain = plainNumber(text);
  return plain === null ? { ok: false, error: UNREADABLE_MONEY } : limited(plain);
}

function groupDigits(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** The stored text as the field shows it when not editing: "" for a note, else the
 * amount without trailing fraction zeros, its whole part grouped by commas. */
export function moneyDisplay(value: string): string {
  if (value === '' || isAmountNote(value)) return '';
  const [whole, fraction = ''] = normalizeAmountText(value).split('.');
  const decimals = fraction.replace(/0+$/, '');
  return groupDigits(whole) + (decimals ? `.${decimals}` : '');
}

function scaleHint(value: string, unit: string): string {
  const whole = /^\d+/.exec(normalizeAmountText(value))?.[0];
  if (!whole || isAmountNote(value)) return unit;
  const n = BigInt(whole);
  if (n >= 10n ** 12n) return 'تريليون';
  if (n >= 1_000_000_000n) return 'مليار';
  if (n >= 1_000_000n) return 'مليون';
  if (n >= 1000n) return 'ألف';
  return unit;
}

// The caret position after `digits` digits of `text` (0 digits: the start).
function afterDigits(text: string, digits: number): number {
  if (digits === 0) return 0;
  let seen = 0;
  for (let i = 0; i < text.length; i++) {
    if (/\d/.test(text[i]) && ++seen === digits) return i + 1;
  }
  return text.length;
}

export interface MoneyInputProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  required?: boolean;
  error?: string;
  hint?: ReactNode;
  warning?: string;
  secret?: boolean;
  disabled?: boolean;
  autoFocusField?: boolean;
  /** The input's id; a generated one when absent. */
  id?: string;
}

interface EditState {
  display: string;
  raw: boolean;
  error: string;
  emitted: string;
}

export function MoneyInput({
  label,
  value,
  onChange,
  required,
  error,
  hint,
  warning,
  secret = false,
  disabled = false,
  autoFocusField,
  id,
}: MoneyInputProps) {
  const unit = useCurrencyUnit();
  const held = useFieldsReadOnly();
  const [edit, setEdit] = useState<EditState | null>(null);
  const [focused, setFocused] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const caret = useRef<number | null>(null);
  const snapshot = useRef<{ start: number; end: number; text: string } | null>(null);

  // The edit state holds only while the parent keeps the value this field emitted.
  const editing = edit !== null && edit.emitted === value ? edit : null;
  const display = editing ? editing.display : moneyDisplay(value);
  const localError = editing?.error ?? '';
  const shownError = localError && (!focused || error) ? localError : error || '';
  const hidden = secret && !revealed;
  const ids = useFieldIds(id, shownError, hint);

  useLayoutEffect(() => {
    if (caret.current !== null && input.current && document.activeElement === input.current) {
      input.current.setSelectionRange(caret.current, caret.current);
    }
    caret.current = null;
  });

  const takeSnapshot = () => {
    const el = input.current;
    if (el && el.selectionStart !== null && el.selectionEnd !== null) {
      snapshot.current = { start: el.selectionStart, end: el.selectionEnd, text: el.value };
    }
  };

  const change = (next: string) => {
    if (held) return;
    const old = display;
    const raw = editing?.raw ?? false;
    // The replaced range of the old text: from the snapshot when it fits, else from the
    // longest common beginning and end.
    let start: number;
    let end: number;
    const snap = snapshot.current;
    snapshot.current = null;
    if (
      snap &&
      snap.text === old &&
      next.startsWith(old.slice(0, snap.start)) &&
      next.endsWith(old.slice(snap.end)) &&
      next.length >= snap.start + old.length - snap.end
    ) {
      start = snap.start;
      end = snap.end;
    } else {
      start = 0;
      while (start < old.length && start < next.length && old[start] === next[start]) start++;
      let tail = 0;
      while (tail < old.length - start && tail < next.length - start && old[old.length - 1 - tail] === next[next.length - 1 - tail]) tail++;
      end = old.length - tail;
    }
    let before = old.slice(0, start);
    let after = old.slice(end);
    const middle = next.slice(start, next.length - (old.length - end));
    if (!raw) {
      before = before.replace(/,/g, '');
      after = after.replace(/,/g, '');
    }
    const text = before + middle + after;
    const at = before.length + middle.length;
    const read = parseMoneyText(text);
    const emitted = read.ok ? read.value : makeAmountNote(read.error);
    const latin = toLatinDigits(text);
    if (read.ok && /^\d+$/.test(latin)) {
      const grouped = groupDigits(latin);
      caret.current = afterDigits(grouped, (toLatinDigits(text.slice(0, at)).match(/\d/g) ?? []).length);
      setEdit({ display: grouped, raw: false, error: '', emitted });
    } else {
      caret.current = at;
      setEdit({ display: text, raw: true, error: read.ok ? '' : read.error, emitted });
    }
    onChange(emitted);
  };

  // Over a comma, Backspace and Delete move past it first, so that a digit is removed.
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const el = event.currentTarget;
    takeSnapshot();
    if (held || editing?.raw || el.selectionStart !== el.selectionEnd || el.selectionStart === null) return;
    const at = el.selectionStart;
    if (event.key === 'Backspace' && el.value[at - 1] === ',') {
      el.setSelectionRange(at - 1, at - 1);
      takeSnapshot();
    } else if (event.key === 'Delete' && el.value[at] === ',') {
      el.setSelectionRange(at + 1, at + 1);
      takeSnapshot();
    }
  };

  const plain = /^\d+(\.\d+)?$/.test(value);
  const describedBy = [ids.describedBy, !hidden && !shownError && plain ? `${ids.id}-preview` : ''].filter(Boolean).join(' ');
  return (
    <div className="field">
      <label htmlFor={ids.id}>
        {label}
        {required && <span aria-hidden="true"> *</span>}
      </label>
      <div className="money-control" data-invalid={shownError ? 'true' : undefined}>
        <input
          ref={input}
          id={ids.id}
          type={hidden ? 'password' : 'text'}
          dir="ltr"
          inputMode="numeric"
          autoComplete="off"
          value={display}
          disabled={disabled}
          readOnly={held}
          required={required}
          data-autofocus={autoFocusField ? '' : undefined}
          aria-invalid={shownError ? true : undefined}
          aria-describedby={describedBy || undefined}
          onKeyDown={onKeyDown}
          onBeforeInput={takeSnapshot}
          onChange={(e) => change(e.target.value)}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            if (!localError) setEdit(null);
          }}
        />
        {!hidden && <span className="amount-scale">{scaleHint(value, unit)}</span>}
        {secret && (
          <button
            type="button"
            aria-label="إظهار السعر"
            aria-pressed={revealed}
            onClick={() => setRevealed((shown) => !shown)}
          >
            {revealed ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
          </button>
        )}
      </div>
      {!hidden && !shownError && plain && (
        <small className="amount-preview" id={`${ids.id}-preview`}>
          <bdi dir="ltr">{formatAmount(value)}</bdi> {unit}
        </small>
      )}
      {shownError && (
        <small className="field-error" id={ids.errorId}>
          {isolateNumbers(shownError)}
        </small>
      )}
      {hint && <small id={ids.hintId}>{typeof hint === 'string' ? isolateNumbers(hint) : hint}</small>}
      {warning && !shownError && !hidden && !focused && <small className="amount-warning">{isolateNumbers(warning)}</small>}
    </div>
  );
}
