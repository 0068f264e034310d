// The follow-up reminder of one open request: after 1, 3 or 7 days or on a typed
// date, with a short note; or the current reminder cancelled.

import { useRef, useState, type FormEvent } from 'react';
import {
  afterDaysText,
  checkYear,
  datePlaceholder,
  formatDate,
  isIsoDate,
  normalizeDateText,
  normalizeReminderNote,
  reminderDateAfter,
  reminderDateMessage,
  reminderQuickDays,
  relativeDayText,
} from '../../../lib';
import { backend } from '../../../lib/backend';
import { Alert, Button, Dialog, TextField, announceRemindersChanged, errorText } from '../../../controls';
import { LimitedInput } from '../../../controls/LimitedField';
import type { Notify } from '../../workspace/toast';

/** A reminder as reminders_list and reminder_set answer it. */
export interface Reminder {
  clientId: string;
  dueOn: string;
  note: string;
  due: boolean;
}

/** The due text of a date: relative to the page's today, or "في " and the date. */
export function dueText(date: string, todayDate: string | null): string {
  return todayDate ? relativeDayText(date, todayDate) : `في ${formatDate(date)}`;
}

export interface ReminderDialogProps {
  clientId: string;
  name: string;
  reminder: Reminder | undefined;
  /** The page's today, or null when it has none. */
  today: string | null;
  notify: Notify;
  onClose: () => void;
}

type Choice = number | 'date';

export function ReminderDialog({ clientId, name, reminder, today, notify, onClose }: ReminderDialogProps) {
  const [choice, setChoice] = useState<Choice>(reminderQuickDays[0]);
  const [date, setDate] = useState('');
  const [note, setNote] = useState(reminder?.note ?? '');
  const [dateError, setDateError] = useState('');
  const [noteError, setNoteError] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<'save' | 'cancel' | null>(null);
  const running = useRef(false);
  const dateField = useRef<HTMLDivElement>(null);
  const noteField = useRef<HTMLDivElement>(null);

  const focusIn = (holder: HTMLDivElement | null) => requestAnimationFrame(() => holder?.querySelector('input')?.focus());

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    setError('');
    let when: { days: number } | { date: string } = { days: typeof choice === 'number' ? choice : 0 };
    let badDate = '';
    if (choice === 'date') {
      const normalized = normalizeDateText(date);
      try {
        checkYear(normalized);
        if (!isIsoDate(normalized)) throw new Error(reminderDateMessage);
      } catch (failure) {
        badDate = errorText(failure);
      }
      when = { date: normalized };
    }
    let badNote = '';
    try {
      normalizeReminderNote(note);
    } catch (failure) {
      badNote = errorText(failure);
    }
    setDateError(badDate);
    setNoteError(badNote);
    if (badDate || badNote) {
      focusIn(badDate ? dateField.current : noteField.current);
      return;
    }
    running.current = true;
    setBusy('save');
    try {
      const saved = (await backend.setReminder(clientId, when, note)) as unknown as Reminder | null;
      announceRemindersChanged();
      const dueOn = saved?.dueOn ?? ('date' in when ? when.date : '');
      notify(`سيُذكّرك البرنامج بطلب ${name} ${dueText(dueOn, today)}.`);
      onClose();
    } catch (failure) {
      const message = errorText(failure);
      if (choice === 'date' && message.includes('تاريخ')) {
        setDateError(message);
        focusIn(dateField.current);
      } else setError(message);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const cancel = async () => {
    if (running.current) return;
    running.current = true;
    setBusy('cancel');
    setError('');
    try {
      await backend.reminderDone(clientId);
      announceRemindersChanged();
      notify(`أُلغي تذكير طلب ${name}.`);
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const base = today ?? '';
  const current = reminder
    ? `للطلب تذكير ${dueText(reminder.dueOn, today)}${reminder.note ? `: «${reminder.note}»` : ''}. الحفظ يضع الموعد الجديد مكانه.`
    : 'يظهر التذكير في الإشعارات في يومه، مع اسم الزبون وملاحظتك.';

  return (
    <Dialog title={`تذكير بطلب ${name}`} busy={busy !== null} onClose={onClose}>
      <form className="reminder-form" onSubmit={(e) => void save(e)} noValidate>
        <p className={reminder ? 'reminder-current' : undefined}>{current}</p>
        <fieldset className="reminder-when">
          <legend>موعد التذكير</legend>
          {reminderQuickDays.map((days, i) => (
            <label key={days} className="check-line">
              <input
                type="radio"
                name="reminder-when"
                checked={choice === days}
                data-autofocus={i === 0 ? '' : undefined}
                onChange={() => setChoice(days)}
              />
              <span>
                {afterDaysText(days)}
                {base && (
                  <small>
                    {' '}
                    (<bdi dir="ltr">{formatDate(reminderDateAfter(base, days))}</bdi>)
                  </small>
                )}
              </span>
            </label>
          ))}
          <label className="check-line">
            <input type="radio" name="reminder-when" checked={choice === 'date'} onChange={() => setChoice('date')} />
            <span>
              تاريخ محدد <small>(اليوم أو بعده، خلال سنة)</small>
            </span>
          </label>
        </fieldset>
        {choice === 'date' && (
          <div ref={dateField}>
            <TextField
              label="تاريخ التذكير"
              dir="ltr"
              inputMode="numeric"
              placeholder={base ? formatDate(base) : datePlaceholder}
              value={date}
              onChange={(e) => {
                setDate(e.target.value);
                setDateError('');
              }}
              hint={`${datePlaceholder}، مثل 20/11/2026.`}
              error={dateError}
            />
          </div>
        )}
        <div ref={noteField}>
          <LimitedInput
            label="ملاحظة التذكير (اختيارية)"
            limit={200}
            value={note}
            onChange={(text) => {
              setNote(text);
              setNoteError('');
            }}
            placeholder="مثال: يتصل بعد الخامسة مساءً"
            error={noteError}
          />
        </div>
        {error && <Alert>{error}</Alert>}
        <div className="form-actions">
          {reminder && (
            <Button tone="danger" busy={busy === 'cancel'} disabled={busy === 'save'} onClick={() => void cancel()}>
              إلغاء التذكير
            </Button>
          )}
          <Button tone="ghost" disabled={busy !== null} onClick={onClose}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={busy === 'save'} disabled={busy === 'cancel'}>
            حفظ التذكير
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
