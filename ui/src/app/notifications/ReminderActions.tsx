// The actions of a due reminder inside a notification: open the request, end the
// reminder, or postpone it by a few days. One action at a time; a success hands its
// message to the centre and tells the pages that the reminders changed.

import { useState } from 'react';
import { backend } from '../../lib/backend';
import { countPhrase, dayForms, formatDate, reminderQuickDays, relativeDayText } from '../../lib';
import { Alert, Button, announceRemindersChanged, errorText } from '../../controls';
import type { ReminderRecord } from './notices';

export interface ReminderActionsProps {
  reminder: ReminderRecord;
  /** The core's today, when known. */
  today: string | null;
  onOpenRequest?: (reminder: ReminderRecord) => void;
  /** Given the confirmation text after a successful change. */
  onChanged: (message: string) => void;
}

type Running = 'done' | number | null;

export function ReminderActions({ reminder, today, onOpenRequest, onChanged }: ReminderActionsProps) {
  const [running, setRunning] = useState<Running>(null);
  const [postponing, setPostponing] = useState(false);
  const [error, setError] = useState('');

  const run = async (action: Exclude<Running, null>) => {
    if (running !== null) return;
    setRunning(action);
    setError('');
    try {
      let message: string;
      if (action === 'done') {
        await backend.reminderDone(reminder.clientId);
        message = `أُنهي تذكير طلب ${reminder.name}.`;
      } else {
        const moved = await backend.postponeReminder(reminder.clientId, action);
        message = `أُجّل تذكير طلب ${reminder.name} إلى ${formatDate(String(moved?.dueOn ?? ''))}.`;
      }
      setRunning(null);
      onChanged(message);
      announceRemindersChanged();
    } catch (failure) {
      setRunning(null);
      setError(errorText(failure));
    }
  };

  const when = today ? relativeDayText(reminder.dueOn, today) : formatDate(reminder.dueOn);
  return (
    <div className="reminder-notice">
      <small>
        {`الموعد: ${when} · `}
        <bdi dir="ltr">{reminder.phone}</bdi>
      </small>
      <div className="reminder-notice-actions">
        {onOpenRequest && (
          <Button className="support-link" disabled={running !== null} onClick={() => onOpenRequest(reminder)}>
            فتح الطلب
          </Button>
        )}
        <Button className="support-link" busy={running === 'done'} disabled={running !== null && running !== 'done'} onClick={() => void run('done')}>
          إنهاء التذكير
        </Button>
        <Button className="support-link" aria-expanded={postponing} disabled={running !== null} onClick={() => setPostponing((on) => !on)}>
          تأجيل التذكير
        </Button>
      </div>
      {postponing && (
        <div className="reminder-postpone" role="group" aria-label={`تأجيل تذكير طلب ${reminder.name}`}>
          <span className="reminder-postpone-label">التأجيل:</span>
          {reminderQuickDays.map((days) => (
            <Button
              key={days}
              className="compact"
              busy={running === days}
              disabled={running !== null && running !== days}
              onClick={() => void run(days)}
            >
              {countPhrase(days, dayForms)}
            </Button>
          ))}
        </div>
      )}
      {error && <Alert>{error}</Alert>}
    </div>
  );
}
