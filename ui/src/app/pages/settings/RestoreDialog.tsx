// The restore dialog of the backup panel: reads a chosen backup (a listed one at once,
// else one picked in the shell's open dialog), summarises it, and restores it. While
// a read or the restore runs the dialog cannot be closed.

import { useEffect, useState } from 'react';
import { backend, type Json } from '../../../lib';
import { Alert, Button, Dialog, LtrText, errorText, isolateNumbers } from '../../../controls';
import { useBusyAction } from './busyAction';
import { RESTORE_DISK_LOW, inspectedSummary, photosNote, restoredMessage, type BackupFile, type InspectedBackup } from './backupText';

export interface RestoreDialogProps {
  /** The listed backup the user chose; none when a file is to be picked. */
  entry: BackupFile | null;
  onClose: () => void;
  onRestored: (message: string) => void;
}

function refusalText(failure: unknown): string {
  return (failure as { code?: string })?.code === 'DISK_SPACE_LOW' ? RESTORE_DISK_LOW : errorText(failure);
}

export function RestoreDialog({ entry, onClose, onRestored }: RestoreDialogProps) {
  const [inspected, setInspected] = useState<InspectedBackup | null>(null);
  const [reading, setReading] = useState(false);
  const { busy, error, run } = useBusyAction();

  const inspect = (path?: string) =>
    run(async () => {
      setReading(path !== undefined);
      try {
        const answer = await backend.backups.inspect(path);
        if (answer !== null) setInspected(answer as unknown as InspectedBackup);
      } finally {
        setReading(false);
      }
    }, refusalText);

  useEffect(() => {
    if (entry) void inspect(entry.path);
    // Only the entry the dialog was opened with is read on arrival.
  }, []);

  const restore = () =>
    run(async () => {
      if (!inspected) return;
      const answer = await backend.backups.restore(inspected.path);
      if (answer === null) return;
      // The sign-in screen asks for the quick PIN when the restored data hold one; a
      // failed question leaves it on the office code, and the message says the same.
      const pinSet = await backend.pinStatus().catch(() => false);
      onRestored(restoredMessage(answer as Json, pinSet));
    }, refusalText);

  const summary = inspected && inspectedSummary(inspected);
  const note = inspected && photosNote(inspected);
  return (
    <Dialog title="استرجاع نسخة احتياطية" onClose={onClose} busy={busy}>
      {!entry && !inspected && <p>اختر ملف النسخة الاحتياطية؛ يعرض البرنامج تاريخه وما فيه قبل الاسترجاع.</p>}
      {reading && <p role="status">جارٍ قراءة النسخة…</p>}
      {summary && inspected && (
        <div className="backup-inspected">
          <strong>{isolateNumbers(summary.title)}</strong>
          <p>{isolateNumbers(summary.detail)}</p>
          <p className="backup-file-name">
            <LtrText>{inspected.fileName}</LtrText>
          </p>
          {note && <p className="backup-photos-note">{isolateNumbers(note)}</p>}
        </div>
      )}
      <p>تحل بيانات النسخة محل كل بيانات البرنامج الحالية على هذا الجهاز. يحفظ البرنامج نسخة من الحالية قبل الاسترجاع، ثم يطلب تسجيل الدخول.</p>
      {busy && inspected && <p role="status">قد يستغرق ذلك دقيقة بسبب برنامج الحماية؛ لا تغلق البرنامج.</p>}
      {error && <Alert>{error}</Alert>}
      <div className="form-actions">
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          تراجع
        </Button>
        {!entry && (
          <Button onClick={() => void inspect()} disabled={busy}>
            {inspected ? 'اختيار ملف آخر' : 'اختيار الملف'}
          </Button>
        )}
        {inspected && (
          <Button tone="danger" busy={busy} onClick={() => void restore()}>
            استرجاع هذه النسخة
          </Button>
        )}
      </div>
    </Dialog>
  );
}
