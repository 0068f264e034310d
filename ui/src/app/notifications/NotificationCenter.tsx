// The bell in the top bar: notices of a new program version, due client-request
// reminders, the backup reminder and the other-Windows-login warning. New notices pop
// up once per computer, unread ones are counted on the bell, and the panel lists them
// all with their actions. Every read fails silently and keeps what was shown.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { AlarmClock, Bell, DatabaseBackup, Download, Monitor, X } from 'lucide-react';
import { backend } from '../../lib/backend';
import { formatDate, isIsoDate, today as pagesToday } from '../../lib';
import { Button, isolateNumbers, onRemindersChanged } from '../../controls';
import { readStored, writeStored } from '../prefs';
import { onBackupsChanged } from './backupsChanged';
import {
  BACKUP_ISSUED_KEY,
  BACKUP_POLL_MS,
  POPPED_KEY,
  POPUP_DELAY_MS,
  POPUP_SHOWN_MS,
  READ_KEY,
  REMINDER_POLL_MS,
  UPDATE_POLL_MS,
  appendIds,
  badgeText,
  bellLabel,
  buildBackupReminder,
  noticeItems,
  readIds,
  type FoundUpdate,
  type NoticeItem,
  type ReminderRecord,
} from './notices';
import { ReminderActions } from './ReminderActions';
import { UpdateInstaller } from './UpdateInstaller';
import { checkForUpdate } from './updates';
import './notifications.css';

export interface NotificationCenterProps {
  /** Opens the client request of a reminder. */
  onOpenRequest?: (reminder: ReminderRecord) => void;
  /** Opens the backup section of the settings. */
  onOpenBackups?: () => void;
  /** True when the office has a closed property or at least three properties. */
  backupData: boolean;
}

const ICONS = { update: Download, reminder: AlarmClock, backup: DatabaseBackup, login: Monitor } as const;

interface Reminders {
  today: string | null;
  due: ReminderRecord[];
}

export function NotificationCenter({ onOpenRequest, onOpenBackups, backupData }: NotificationCenterProps) {
  const [update, setUpdate] = useState<FoundUpdate | null>(null);
  const [reminders, setReminders] = useState<Reminders>({ today: null, due: [] });
  const [lastManualOk, setLastManualOk] = useState<string | null | undefined>(undefined);
  const [read, setRead] = useState<ReadonlySet<string>>(() => new Set(readIds(READ_KEY)));
  const [panelOpen, setPanelOpen] = useState(false);
  const [popupId, setPopupId] = useState<string | null>(null);
  const [pinned, setPinned] = useState(false);
  const [status, setStatus] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const bell = useRef<HTMLButtonElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const popped = useRef<ReadonlySet<string>>(new Set(readIds(POPPED_KEY)));
  const reminderSeq = useRef(0);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // ---- sources ----------------------------------------------------------------------

  useEffect(() => {
    const check = () =>
      void checkForUpdate().then((found) => {
        if (found && live.current) setUpdate(found);
      });
    check();
    const timer = setInterval(check, UPDATE_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const loadReminders = useCallback(() => {
    const n = ++reminderSeq.current;
    backend.reminders().then(
      (answer) => {
        if (!live.current || n !== reminderSeq.current) return;
        const list = Array.isArray(answer.reminders) ? (answer.reminders as ReminderRecord[]) : [];
        setReminders({ today: typeof answer.today === 'string' ? answer.today : null, due: list.filter((r) => r.due === true) });
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    loadReminders();
    const timer = setInterval(loadReminders, REMINDER_POLL_MS);
    window.addEventListener('focus', loadReminders);
    const stop = onRemindersChanged(loadReminders);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', loadReminders);
      stop();
    };
  }, [loadReminders]);

  useEffect(() => {
    if (!backupData) return;
    let current = true;
    const load = () =>
      void backend.backups.status().then(
        (answer) => {
          if (current && live.current && answer && typeof answer === 'object' && 'lastManualOk' in answer) {
            setLastManualOk(typeof answer.lastManualOk === 'string' ? answer.lastManualOk : null);
          }
        },
        () => undefined,
      );
    load();
    const timer = setInterval(load, BACKUP_POLL_MS);
    window.addEventListener('focus', load);
    const stop = onBackupsChanged(load);
    return () => {
      current = false;
      clearInterval(timer);
      window.removeEventListener('focus', load);
      stop();
    };
  }, [backupData]);

  // ---- the list ---------------------------------------------------------------------

  const todayDate = reminders.today ?? pagesToday();
  const backup = useMemo(
    () => (backupData && lastManualOk !== undefined ? buildBackupReminder(lastManualOk, todayDate, readStored(BACKUP_ISSUED_KEY)) : null),
    [backupData, lastManualOk, todayDate],
  );
  useEffect(() => {
    if (backup?.createdAt && backup.createdAt !== readStored(BACKUP_ISSUED_KEY)) writeStored(BACKUP_ISSUED_KEY, backup.createdAt);
  }, [backup]);

  const items = useMemo(
    () => noticeItems({ update, reminders: reminders.due, otherLogins: backend.otherWindowsLogins(), backup }),
    [update, reminders.due, backup],
  );
  const ids = items.map((i) => i.id).join('\n');
  const unread = items.filter((i) => !read.has(i.id)).length;

  // ---- pop-up -----------------------------------------------------------------------

  useEffect(() => {
    if (panelOpen) return;
    const next = items.find((i) => !read.has(i.id) && !popped.current.has(i.id));
    if (!next) return;
    const timer = setTimeout(() => {
      popped.current = new Set(appendIds(POPPED_KEY, [next.id]));
      setPinned(false);
      setPopupId(next.id);
    }, POPUP_DELAY_MS);
    return () => clearTimeout(timer);
    // The list is compared by its ids, so that a poll with the same answer does not restart the delay.
  }, [ids, read, panelOpen]);

  const popup = popupId === null ? undefined : items.find((i) => i.id === popupId);
  useEffect(() => {
    if (popupId !== null && !popup) setPopupId(null);
  }, [popupId, popup]);
  useEffect(() => {
    if (popupId === null || pinned) return;
    const timer = setTimeout(() => setPopupId(null), POPUP_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [popupId, pinned]);

  // ---- panel ------------------------------------------------------------------------

  const openPanel = () => {
    const all = items.map((i) => i.id);
    setRead(new Set(appendIds(READ_KEY, all)));
    setPopupId(null);
    setStatus('');
    setPanelOpen(true);
  };
  const closeAll = () => {
    setPanelOpen(false);
    setPopupId(null);
  };

  useEffect(() => {
    if (panelOpen) heading.current?.focus();
  }, [panelOpen]);

  // A press outside the centre closes the panel and the pop-up.
  useEffect(() => {
    if (!panelOpen && popupId === null) return;
    const onPress = (event: PointerEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) closeAll();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [panelOpen, popupId]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Escape' || !panelOpen) return;
    event.stopPropagation();
    setPanelOpen(false);
    bell.current?.focus();
  };

  // The pop-up arrives wherever the focus is, so its Escape is heard on the whole page;
  // an open dialog keeps its own Escape (it stops the key before it gets here).
  const popupShown = !panelOpen && popupId !== null;
  useEffect(() => {
    if (!popupShown) return;
    const onEscape = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      const inside = root.current?.querySelector('.notify-popup')?.contains(document.activeElement) ?? false;
      setPopupId(null);
      if (inside) bell.current?.focus();
    };
    document.addEventListener('keydown', onEscape);
    return () => document.removeEventListener('keydown', onEscape);
  }, [popupShown]);

  // After a reminder action: in the panel the status line and the heading; in the
  // pop-up the pop-up closes and the bell takes the focus.
  const changedIn = (where: 'panel' | 'popup') => (message: string) => {
    if (!live.current) return;
    if (where === 'panel') {
      setStatus(message);
      heading.current?.focus();
    } else {
      setStatus(message);
      setPopupId(null);
      bell.current?.focus();
    }
  };

  const itemView = (item: NoticeItem, where: 'panel' | 'popup'): ReactNode => {
    const Icon = ICONS[item.kind];
    return (
      <div className={item.kind === 'reminder' ? 'notify-body reminder' : 'notify-body'}>
        <span className="notify-icon">
          <Icon size={18} aria-hidden />
        </span>
        <div>
          <strong>{isolateNumbers(item.title)}</strong>
          {item.body && <p>{isolateNumbers(item.body)}</p>}
          {item.createdAt && isIsoDate(item.createdAt) && <small>{formatDate(item.createdAt)}</small>}
          {item.kind === 'reminder' && item.reminder && (
            <ReminderActions
              reminder={item.reminder}
              today={reminders.today}
              onOpenRequest={
                onOpenRequest &&
                ((reminder) => {
                  closeAll();
                  onOpenRequest(reminder);
                })
              }
              onChanged={changedIn(where)}
            />
          )}
          {item.kind === 'update' && <UpdateInstaller />}
          {item.kind === 'backup' && onOpenBackups && (
            <Button
              className="support-link"
              onClick={() => {
                closeAll();
                onOpenBackups();
              }}
            >
              حفظ نسخة احتياطية الآن
            </Button>
          )}
        </div>
      </div>
    );
  };

  const badge = badgeText(unread);
  return (
    <div className="notify" ref={root} onKeyDown={onKeyDown}>
      <button
        ref={bell}
        type="button"
        className="notify-bell"
        aria-label={bellLabel(unread)}
        aria-expanded={panelOpen}
        onClick={() => (panelOpen ? setPanelOpen(false) : openPanel())}
      >
        <Bell size={20} aria-hidden />
        {badge && (
          <span className="notify-count" aria-hidden>
            {badge}
          </span>
        )}
      </button>
      {panelOpen && (
        <section className="notify-panel" role="region" aria-label="الإشعارات">
          <header>
            <h2 ref={heading} tabIndex={-1}>
              الإشعارات
            </h2>
          </header>
          <p className="visually-hidden" role="status">
            {status}
          </p>
          {items.length === 0 ? (
            <p className="notify-empty">لا إشعارات. تظهر هنا تذكيرات متابعة طلبات الزبائن والإصدارات الجديدة من البرنامج.</p>
          ) : (
            <ul className="notify-list">
              {items.map((item) => (
                <li key={item.id} className="notify-item">
                  {itemView(item, 'panel')}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      {!panelOpen && popup && (
        <div
          className="notify-popup"
          role="status"
          aria-label="إشعار جديد"
          onPointerEnter={() => setPinned(true)}
          onPointerLeave={() => setPinned(false)}
          onFocus={() => setPinned(true)}
          onBlur={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setPinned(false);
          }}
        >
          <button type="button" className="notice-dismiss" aria-label="إغلاق الإشعار" onClick={() => setPopupId(null)}>
            <X size={16} aria-hidden />
          </button>
          {itemView(popup, 'popup')}
          <footer>
            <Button tone="ghost" className="compact" onClick={openPanel}>
              كل الإشعارات
            </Button>
          </footer>
        </div>
      )}
      {!panelOpen && (
        <p className="visually-hidden" role="status">
          {status}
        </p>
      )}
    </div>
  );
}
