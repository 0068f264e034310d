// What the notification centre lists and remembers, without rendering: the notice
// items of the four sources in their order, the backup reminder with its issue date,
// the bell's label and badge, the update progress, and the read and popped lists kept
// in local storage.

import { baghdadDate, countPhrase, dayForms, daysBetween, formatDate, isIsoDate } from '../../lib';
import { readStored, writeStored } from '../prefs';

export type NoticeKind = 'update' | 'reminder' | 'backup' | 'login';

/** A reminder of the core's `reminders_list`. */
export interface ReminderRecord {
  clientId: string;
  name: string;
  phone: string;
  note: string;
  dueOn: string;
  due: boolean;
}

export interface NoticeItem {
  id: string;
  kind: NoticeKind;
  title: string;
  body: string;
  createdAt: string | null;
  reminder?: ReminderRecord;
  installable?: boolean;
}

export interface FoundUpdate {
  version: string;
  notes: string;
}

export const READ_KEY = 'quarn-read-notices';
export const POPPED_KEY = 'quarn-popped-notices';
export const BACKUP_ISSUED_KEY = 'quarn-backup-reminder-issued';
/** How many ids each stored list keeps (the newest). */
export const KEPT_IDS = 200;

export const REMINDER_POLL_MS = 60_000;
export const BACKUP_POLL_MS = 3_600_000;
export const UPDATE_POLL_MS = 21_600_000;
export const POPUP_DELAY_MS = 1200;
export const POPUP_SHOWN_MS = 20_000;
export const BACKUP_INTERVAL_DAYS = 30;

// ---- stored lists ---------------------------------------------------------------------

/** The ids stored under `key`; an empty list when nothing readable is stored. */
export function readIds(key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(readStored(key) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** Appends the ids not yet stored under `key`, keeps the last KEPT_IDS and answers the
 * whole list; a storage failure leaves the marks in memory for this page life. */
export function appendIds(key: string, ids: readonly string[]): string[] {
  const list = readIds(key);
  const known = new Set(list);
  for (const id of ids) {
    if (!known.has(id)) {
      known.add(id);
      list.push(id);
    }
  }
  const kept = list.slice(-KEPT_IDS);
  writeStored(key, JSON.stringify(kept));
  return kept;
}

// ---- items ----------------------------------------------------------------------------

const UPDATE_BODY = 'يُنزَّل ويُثبَّت من داخل البرنامج ثم يُعاد تشغيله، وتبقى بيانات المكتب كما هي.';
const LOGIN_BODY =
  'لكل حساب Windows بيانات QUARN منفصلة، فلا تظهر عقارات حساب في الآخر. استخدم حساباً واحداً للمكتب على هذا الجهاز، ولا تفتح البرنامج من الحسابات الأخرى.';

export function updateItem(update: FoundUpdate): NoticeItem {
  return {
    id: `update-${update.version}`,
    kind: 'update',
    title: `يتوفر تحديث لـ QUARN (${update.version})`,
    body: update.notes.trim() || UPDATE_BODY,
    createdAt: null,
    installable: true,
  };
}

export function reminderItem(reminder: ReminderRecord): NoticeItem {
  return {
    id: `reminder-${reminder.clientId}-${reminder.dueOn}`,
    kind: 'reminder',
    title: `متابعة طلب ${reminder.name}`,
    body: reminder.note ?? '',
    createdAt: null,
    reminder,
  };
}

export function loginItem(count: number): NoticeItem {
  return { id: `windows-logins-${count}`, kind: 'login', title: 'فُتح البرنامج من حساب Windows آخر', body: LOGIN_BODY, createdAt: null };
}

/** The backup reminder for the last complete manual backup (`lastManualOk`, a moment
 * or null), today's date and the stored issue date: null when the backup is younger
 * than 30 days, else the item, whose `createdAt` is the issue date to keep. */
export function buildBackupReminder(lastManualOk: string | null, today: string, stored: string | null): NoticeItem | null {
  const backupDate = lastManualOk ? baghdadDate(lastManualOk) : '';
  const age = backupDate ? daysBetween(today, backupDate) : Number.NaN;
  if (backupDate && age < BACKUP_INTERVAL_DAYS) return null;
  const keep =
    stored !== null &&
    isIsoDate(stored) &&
    stored <= today &&
    daysBetween(today, stored) < BACKUP_INTERVAL_DAYS &&
    (!backupDate || stored >= backupDate);
  const issued = keep ? stored : today;
  const body = backupDate
    ? `آخر نسخة احتياطية كاملة قبل ${countPhrase(age, dayForms)} (${formatDate(backupDate)}). احفظ نسخة جديدة على ذاكرة USB.`
    : 'لم تُحفظ نسخة احتياطية كاملة بعد. النسخة التلقائية اليومية تبقى على هذا الجهاز ولا تشمل الصور؛ احفظ نسخة على ذاكرة USB.';
  return { id: `backup-${issued}`, kind: 'backup', title: 'حان وقت النسخة الاحتياطية', body, createdAt: issued };
}

/** The listed items in their order: the update, the due reminders, the login notice,
 * the backup reminder. */
export function noticeItems(parts: {
  update: FoundUpdate | null;
  reminders: readonly ReminderRecord[];
  otherLogins: number;
  backup: NoticeItem | null;
}): NoticeItem[] {
  const items: NoticeItem[] = [];
  if (parts.update) items.push(updateItem(parts.update));
  for (const r of parts.reminders) if (r.due) items.push(reminderItem(r));
  if (Number.isInteger(parts.otherLogins) && parts.otherLogins >= 1) items.push(loginItem(parts.otherLogins));
  if (parts.backup) items.push(parts.backup);
  return items;
}

// ---- the bell -------------------------------------------------------------------------

/** The bell's accessible label for `unread` unread notices. */
export function bellLabel(unread: number): string {
  if (unread <= 0) return 'الإشعارات';
  if (unread === 1) return 'الإشعارات، إشعار واحد غير مقروء';
  if (unread === 2) return 'الإشعارات، إشعاران غير مقروءين';
  const tail = unread % 100;
  if (tail >= 3 && tail <= 10) return `الإشعارات، ${unread} إشعارات غير مقروءة`;
  return `الإشعارات، ${unread} إشعاراً غير مقروء`;
}

/** The badge text: nothing at 0, "9+" above 9. */
export function badgeText(unread: number): string {
  if (unread <= 0) return '';
  return unread > 9 ? '9+' : String(unread);
}

// ---- the update -----------------------------------------------------------------------

/** The percent of one progress event, or null when its total is not a number above 0. */
export function progressPercent(done: unknown, total: unknown): number | null {
  if (typeof total !== 'number' || !(total > 0) || typeof done !== 'number') return null;
  return Math.min(100, Math.round((done * 100) / total));
}

/** The installer's status line for a progress (null while not known). */
export function progressText(percent: number | null): string {
  if (percent === null) return 'جارٍ تنزيل التحديث…';
  if (percent < 100) return `جارٍ تنزيل التحديث… ${percent}%`;
  return 'يُثبَّت التحديث ويُعاد تشغيل QUARN…';
}
