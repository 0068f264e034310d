// The notification centre's rules without rendering: the backup reminder, the bell's
// label and badge, and the update progress.
import { describe, expect, it } from 'vitest';
import { badgeText, bellLabel, buildBackupReminder, noticeItems, progressPercent, progressText } from './notices';

const TODAY = '2025-06-30';

describe('the backup reminder', () => {
  it.each([
    ['a backup 29 days old', '2025-06-01T09:00:00+03:00', null, null],
    ['a backup 30 days old', '2025-05-31T09:00:00+03:00', null, 'backup-2025-06-30'],
    // 23:30 UTC on 31 May is already 1 June in Baghdad: 29 days.
    ['a backup late on a UTC day', '2025-05-31T23:30:00Z', null, null],
    ['no backup yet', null, null, 'backup-2025-06-30'],
    ['a stored issue 10 days old', null, '2025-06-20', 'backup-2025-06-20'],
    ['a stored issue 30 days old', null, '2025-05-31', 'backup-2025-06-30'],
    ['a stored issue after today', null, '2025-07-02', 'backup-2025-06-30'],
    ['a stored text that is no date', null, 'أمس', 'backup-2025-06-30'],
    ['a stored issue before the old backup', '2025-04-01T09:00:00+03:00', '2025-03-30', 'backup-2025-06-30'],
    ['a stored issue after the old backup', '2025-04-01T09:00:00+03:00', '2025-06-25', 'backup-2025-06-25'],
  ])('%s', (_name, lastManualOk, stored, id) => {
    expect(buildBackupReminder(lastManualOk, TODAY, stored)?.id ?? null).toBe(id);
  });

  it('keeps the issue date as its date and names the age of the last backup', () => {
    const item = buildBackupReminder('2025-05-31T09:00:00+03:00', TODAY, '2025-06-30')!;
    expect(item.createdAt).toBe('2025-06-30');
    expect(item.title).toBe('حان وقت النسخة الاحتياطية');
    expect(item.body).toBe('آخر نسخة احتياطية كاملة قبل 30 يوماً (31/5/2025). احفظ نسخة جديدة على ذاكرة USB.');
    expect(buildBackupReminder(null, TODAY, null)!.body).toBe(
      'لم تُحفظ نسخة احتياطية كاملة بعد. النسخة التلقائية اليومية تبقى على هذا الجهاز ولا تشمل الصور؛ احفظ نسخة على ذاكرة USB.',
    );
  });
});

describe('the listed notices', () => {
  it('orders the update, the due reminders, the login notice and the backup reminder', () => {
    const reminder = (clientId: string, due: boolean) => ({ clientId, name: 'سارة', phone: '07701234567', note: 'شقة', dueOn: '2025-06-30', due });
    const items = noticeItems({
      update: { version: '1.0.21', notes: '  ' },
      reminders: [reminder('a', true), reminder('b', false), reminder('c', true)],
      otherLogins: 2,
      backup: buildBackupReminder(null, TODAY, null),
    });
    expect(items.map((i) => i.id)).toEqual(['update-1.0.21', 'reminder-a-2025-06-30', 'reminder-c-2025-06-30', 'windows-logins-2', 'backup-2025-06-30']);
    expect(items[0].title).toBe('يتوفر تحديث لـ QUARN (1.0.21)');
    expect(items[0].body).toBe('يُنزَّل ويُثبَّت من داخل البرنامج ثم يُعاد تشغيله، وتبقى بيانات المكتب كما هي.');
    expect(items[1].title).toBe('متابعة طلب سارة');
    expect(noticeItems({ update: null, reminders: [], otherLogins: 0.5, backup: null })).toEqual([]);
  });
});

describe('the bell', () => {
  it.each([
    [0, 'الإشعارات', ''],
    [1, 'الإشعارات، إشعار واحد غير مقروء', '1'],
    [2, 'الإشعارات، إشعاران غير مقروءين', '2'],
    [3, 'الإشعارات، 3 إشعارات غير مقروءة', '3'],
    [9, 'الإشعارات، 9 إشعارات غير مقروءة', '9'],
    [10, 'الإشعارات، 10 إشعارات غير مقروءة', '9+'],
    [11, 'الإشعارات، 11 إشعاراً غير مقروء', '9+'],
    [12, 'الإشعارات، 12 إشعاراً غير مقروء', '9+'],
    [100, 'الإشعارات، 100 إشعاراً غير مقروء', '9+'],
    [103, 'الإشعارات، 103 إشعارات غير مقروءة', '9+'],
  ])('%d unread: %s, badge %s', (n, label, badge) => {
    expect(bellLabel(n)).toBe(label);
    expect(badgeText(n)).toBe(badge);
  });
});

describe('the update progress', () => {
  it.each([
    [50, 200, 25],
    [199, 200, 100],
    [300, 200, 100],
    [50, 0, null],
    [50, undefined, null],
    [50, null, null],
  ])('%o of %o is %o', (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent);
  });

  it.each([
    [null, 'جارٍ تنزيل التحديث…'],
    [42, 'جارٍ تنزيل التحديث… 42%'],
    [100, 'يُثبَّت التحديث ويُعاد تشغيل QUARN…'],
  ])('reads %o as %s', (percent, text) => {
    expect(progressText(percent)).toBe(text);
  });
});
