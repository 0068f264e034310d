// The notice about a restore that the core settled at start. "held" stays until the
// office dismisses it for good; the two finished outcomes are shown once per program run.

import { readStored, writeStored } from './prefs';

export const RESTORE_SEEN_KEY = 'quarn-restore-recovery-seen';

export const restoreOutcomeTexts: Record<string, { title: string; body: string }> = {
  completed: {
    title: 'أُكمل استرجاع سابق توقف قبل نهايته',
    body: 'انقطع الاسترجاع الأخير قبل أن يكتمل، فأكمله البرنامج عند التشغيل. البيانات الحالية هي بيانات النسخة المسترجعة مع صورها.',
  },
  rolledBack: {
    title: 'أُلغي استرجاع سابق توقف قبل نهايته',
    body: 'انقطع الاسترجاع الأخير قبل أن يكتمل، فأعاد البرنامج البيانات والصور كما كانت قبله. لم يُسترجع شيء من النسخة.',
  },
  held: {
    title: 'استرجاع سابق لم يكتمل',
    body: 'انقطع استرجاع سابق وتعذر التراجع عنه، فأبقى البرنامج ملفاته دون تغيير. تواصل مع دعم QUARN لمراجعتها.',
  },
};

function storageOf(outcome: string): 'localStorage' | 'sessionStorage' {
  return outcome === 'held' ? 'localStorage' : 'sessionStorage';
}

/** Whether the notice for `outcome` needs no showing: no outcome, an unknown one, or
 * one already dismissed (a storage failure counts as not dismissed). */
export function restoreNoticeSeen(outcome: string | null): boolean {
  if (outcome === null || !(outcome in restoreOutcomeTexts)) return true;
  return readStored(RESTORE_SEEN_KEY, storageOf(outcome)) === outcome;
}

/** Remembers that the notice for `outcome` was dismissed. */
export function markRestoreNoticeSeen(outcome: string): void {
  writeStored(RESTORE_SEEN_KEY, outcome, storageOf(outcome));
}
