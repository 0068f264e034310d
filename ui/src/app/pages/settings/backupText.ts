// The words of the backup panel: status lines, kinds and sizes of the listed backups,
// the summary of an inspected file and the message after a restore. Pure functions,
// so every wording is tested without a page.

import { countPhrase, fileForms, formatDateTime, propertyForms, requestForms, transactionForms } from '../../../lib';

export interface BackupStatus {
  lastAutoOk?: string | null;
  autoError?: { at?: string | null; message?: string | null } | null;
  autoMissingMedia?: number | null;
  lastManualOk?: string | null;
}

export interface BackupFile {
  fileName: string;
  path: string;
  modified: string;
  bytes: number;
}

export interface BackupContents {
  createdAt?: string;
  properties?: number;
  clients?: number;
  deals?: number;
  externalMedia?: number;
}

export interface InspectedBackup extends BackupFile {
  contents: BackupContents | null;
}

export const NO_MANUAL_BACKUP =
  'لم تُحفظ نسخة يدوية بعد. اضغط «حفظ نسخة احتياطية الآن» واختر ذاكرة USB مكاناً للحفظ.';
export const SAVE_DISK_LOW = 'حرّر مساحة على القرص أو اختر قرصاً آخر لحفظ النسخة، ثم أعد المحاولة.';
export const RESTORE_DISK_LOW = 'حرّر مساحة على قرص هذا الجهاز ثم أعد الاسترجاع.';

/** A text the page can read as a moment. */
export function isMoment(text: unknown): text is string {
  return typeof text === 'string' && text !== '' && !Number.isNaN(Date.parse(text));
}

/** Backups that only this computer holds: the automatic ones and those taken before a restore. */
export function isLocalOnly(fileName: string): boolean {
  return fileName.startsWith('auto-') || fileName.startsWith('pre-restore-');
}

export function backupKindLabel(fileName: string): string {
  if (fileName.startsWith('auto-')) return 'نسخة تلقائية';
  if (fileName.startsWith('pre-restore-')) return 'قبل الاسترجاع';
  return 'نسخة محفوظة';
}

/** Bytes as mebibytes with one decimal: "2.5 م.ب"; a file too small to show one tenth
 * reads "أقل من 0.1 م.ب", so that it does not look empty. */
export function sizeText(bytes: number): string {
  const shown = (bytes / 1024 / 1024).toFixed(1);
  return bytes > 0 && shown === '0.0' ? 'أقل من 0.1 م.ب' : `${shown} م.ب`;
}

/** The list newest first, the given list untouched. */
export function newestFirst(list: BackupFile[]): BackupFile[] {
  return [...list].sort((a, b) => Date.parse(b.modified) - Date.parse(a.modified));
}

/** The automatic-backup line: an alert for a failure, a status line, or nothing. */
export function autoBackupLine(status: BackupStatus, newest: BackupFile | undefined): { alert: boolean; text: string } | null {
  const failure = status.autoError;
  if (failure) {
    const lastOk = status.lastAutoOk ? ` آخر نسخة تلقائية ناجحة: ${formatDateTime(status.lastAutoOk)}.` : '';
    return { alert: true, text: `تعذّر إنشاء النسخة التلقائية (${formatDateTime(failure.at ?? '')}): ${failure.message ?? ''}${lastOk}` };
  }
  const parts: string[] = [];
  if (status.lastAutoOk) parts.push(`آخر نسخة تلقائية: ${formatDateTime(status.lastAutoOk)}`);
  if (newest) parts.push(`آخر نسخة على هذا الجهاز: ${formatDateTime(newest.modified)}`);
  return parts.length > 0 ? { alert: false, text: parts.join(' · ') } : null;
}

/** The manual-backup line; none when the status does not speak of manual backups. */
export function manualBackupLine(status: BackupStatus): { none: boolean; text: string } | null {
  if (!('lastManualOk' in status)) return null;
  if (!status.lastManualOk) return { none: true, text: NO_MANUAL_BACKUP };
  return { none: false, text: `آخر نسخة يدوية: ${formatDateTime(status.lastManualOk)}` };
}

/** The inspected file's title and detail. */
export function inspectedSummary(inspected: InspectedBackup): { title: string; detail: string } {
  const contents = inspected.contents;
  if (contents && isMoment(contents.createdAt)) {
    const detail = [
      countPhrase(contents.properties ?? 0, propertyForms, { zero: 'لا عقارات' }),
      countPhrase(contents.clients ?? 0, requestForms, { zero: 'لا طلبات' }),
      countPhrase(contents.deals ?? 0, transactionForms, { zero: 'لا معاملات' }),
    ].join('، ');
    return { title: `نسخة ${formatDateTime(contents.createdAt)}`, detail };
  }
  const title = isMoment(inspected.modified) ? `ملف بتاريخ ${formatDateTime(inspected.modified)}` : 'ملف بلا تاريخ';
  return { title, detail: `الحجم ${sizeText(inspected.bytes)}. لا يذكر الملف ما يحتويه؛ تأكد أنه الملف الصحيح.` };
}

/** The note that an automatic backup brings no photos; none when it does not apply. */
export function photosNote(inspected: InspectedBackup): string | null {
  const external = inspected.contents?.externalMedia;
  if (external === 0) return null;
  if (external === undefined && !isLocalOnly(inspected.fileName)) return null;
  const count = external !== undefined && external > 0 ? ` (${countPhrase(external, fileForms)})` : '';
  return (
    `هذه نسخة تلقائية لا تضم الصور والمستندات المرفقة${count}: يأخذها البرنامج من مجلده على هذا الجهاز. ` +
    'على جهاز آخر تعود البيانات بلا صور؛ للنقل استخدم نسخة محفوظة بالزر «حفظ نسخة احتياطية الآن».'
  );
}

/** What the sign-in screen says after a restore; `pinSet` (the restored data hold a
 * quick PIN for this computer) names the quick PIN the screen then asks for. */
export function restoredMessage(answer: { createdAt?: unknown; missingMedia?: unknown }, pinSet: boolean): string {
  const when = isMoment(answer.createdAt) ? ` (${formatDateTime(answer.createdAt)})` : '';
  const missing = Array.isArray(answer.missingMedia) ? answer.missingMedia.length : 0;
  let media = '';
  if (missing === 1) media = ' لم يُسترجع ملف واحد مرفق لأنه لم يكن على هذا الجهاز؛ أعد إرفاقه من الصور الأصلية.';
  else if (missing > 1)
    media = ` لم تُسترجع ${countPhrase(missing, fileForms)} مرفقة لأنها لم تكن على هذا الجهاز؛ أعد إرفاقها من الصور الأصلية.`;
  return `تم استرجاع النسخة الاحتياطية${when}.${media} سجّل الدخول ${pinSet ? 'بالرمز السريع' : 'برمز المكتب'} لمتابعة العمل.`;
}

/** The last non-empty part of a path split at "/" or "\", else the whole path. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** A length counted in characters (code points), as the core counts a code. */
export function codeLength(text: string): number {
  return [...text].length;
}
