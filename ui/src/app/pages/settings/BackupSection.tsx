// The backup panel of the settings page: how the automatic and manual backups stand,
// saving a full backup where the user picks, the backups kept on this computer, and
// the restore dialog. The archives, their checks and the restore are the core's.

import { announceBackupsChanged } from '../../notifications/backupsChanged';
import { useCallback, useEffect, useRef, useState } from 'react';
import { HardDriveDownload, HardDriveUpload, ImageOff, TriangleAlert } from 'lucide-react';
import { backend, countPhrase, fileForms, formatDateTime } from '../../../lib';
import { Alert, Button, LtrText, Panel, errorText, isolateNumbers } from '../../../controls';
import { NoticeBanner } from '../../NoticeBanner';
import { SectionAuthorization } from '../../workspace/SectionAuthorization';
import { RestoreDialog } from './RestoreDialog';
import {
  SAVE_DISK_LOW,
  autoBackupLine,
  backupKindLabel,
  isLocalOnly,
  manualBackupLine,
  newestFirst,
  sizeText,
  type BackupFile,
  type BackupStatus,
} from './backupText';

const NBSP = '\u00a0';

type Request = { kind: 'create' } | { kind: 'restore'; entry: BackupFile | null };

export interface BackupSectionProps {
  notify: (text: string) => void;
  onRestored: (message: string) => void;
}

export function BackupSection({ notify, onRestored }: BackupSectionProps) {
  const [status, setStatus] = useState<BackupStatus>({});
  const [list, setList] = useState<BackupFile[]>([]);
  const [listFailed, setListFailed] = useState(false);
  const [request, setRequest] = useState<Request | null>(null);
  const [restoring, setRestoring] = useState<{ entry: BackupFile | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ text: string; diskLow: boolean } | null>(null);
  const busyRef = useRef(false);
  const live = useRef(true);

  const read = useCallback(async () => {
    const [s, l] = await Promise.allSettled([backend.backups.status(), backend.backups.list()]);
    if (!live.current) return;
    if (s.status === 'fulfilled') setStatus(s.value as BackupStatus);
    if (l.status === 'fulfilled') setList(newestFirst(l.value as unknown as BackupFile[]));
    setListFailed(s.status === 'rejected' || l.status === 'rejected');
  }, []);

  useEffect(() => {
    live.current = true;
    void read();
    return () => {
      live.current = false;
    };
  }, [read]);

  const save = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      const saved = await backend.backups.create();
      if (saved !== null) {
        notify(`حُفظت النسخة الاحتياطية \u2068${String(saved.fileName)}\u2069.`);
        announceBackupsChanged();
      }
      await read();
    } catch (failure) {
      const diskLow = (failure as { code?: string })?.code === 'DISK_SPACE_LOW';
      if (live.current) setError({ text: diskLow ? SAVE_DISK_LOW : errorText(failure), diskLow });
    }
    busyRef.current = false;
    if (live.current) setBusy(false);
  };

  const granted = () => {
    const r = request;
    setRequest(null);
    if (r?.kind === 'create') void save();
    else if (r) setRestoring({ entry: r.entry });
  };

  const line = autoBackupLine(status, list[0]);
  const manual = manualBackupLine(status);
  const missing = Number(status.autoMissingMedia ?? 0);
  return (
    <Panel title="النسخ الاحتياطي" description="يحفظ البرنامج نسخة تلقائية كل يوم على هذا الجهاز، بلا الصور.">
      {line && (line.alert ? <Alert>{line.text}</Alert> : <p className="backup-status">{isolateNumbers(line.text)}</p>)}
      {manual && <p className={manual.none ? 'backup-manual-none' : 'backup-status'}>{isolateNumbers(manual.text)}</p>}
      {listFailed && (
        <div className="alert" role="alert">
          <p>
            تعذرت قراءة النسخ الاحتياطية على هذا الجهاز، فقد لا يظهر هنا كل ما هو محفوظ. اضغط «إعادة المحاولة»، وإذا تكرر ذلك فراجع الدعم.
          </p>
          <Button tone="compact" onClick={() => void read()}>
            إعادة المحاولة
          </Button>
        </div>
      )}
      {missing >= 1 && (
        <NoticeBanner icon={ImageOff} title={`ملفات مرفقة لم تعد على هذا الجهاز (${countPhrase(missing, fileForms)})`}>
          لم تشملها آخر نسخة تلقائية. إن كانت ما زالت مطلوبة فأعد إرفاقها من الصور الأصلية.
        </NoticeBanner>
      )}
      {error && !restoring &&
        (error.diskLow ? (
          <NoticeBanner icon={TriangleAlert} title="لا توجد مساحة كافية على القرص" role="alert">
            {error.text}
          </NoticeBanner>
        ) : (
          <Alert>{error.text}</Alert>
        ))}
      <div className="backup-actions">
        <Button
          tone="primary"
          data-focus-key="backup-now"
          busy={busy && !request && !restoring}
          onClick={() => setRequest({ kind: 'create' })}
        >
          <HardDriveDownload size={16} aria-hidden />
          حفظ نسخة احتياطية الآن
        </Button>
        <Button onClick={() => setRequest({ kind: 'restore', entry: null })}>
          <HardDriveUpload size={16} aria-hidden />
          استرجاع من ملف
        </Button>
      </div>
      <p className="backup-note">
        <strong>النسخ التلقائية لا تضم الصور وتبقى على هذا الجهاز</strong>
        {`، فلا تحميك إذا تعطل الجهاز. تبدأ أسماء ملفاتها بـ${NBSP}`}
        <LtrText>auto-</LtrText>
        {`. للنسخة الكاملة مع الصور: اضغط «حفظ نسخة احتياطية الآن»، ثم انسخ ملفها الذي يبدأ اسمه بـ${NBSP}`}
        <LtrText>quarn-backup-</LtrText>
        {' إلى ذاكرة USB.'}
      </p>
      {list.length > 0 && (
        <div className="table-scroll" role="region" aria-label="النسخ المحفوظة على هذا الجهاز" tabIndex={0}>
          <table className="backup-table">
            <caption>النسخ المحفوظة</caption>
            <thead>
              <tr>
                <th scope="col">النسخة</th>
                <th scope="col">النوع</th>
                <th scope="col">الحجم</th>
                <th scope="col">
                  <span className="visually-hidden">إجراء</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {list.map((entry) => (
                <tr key={entry.path}>
                  <td>{isolateNumbers(formatDateTime(entry.modified))}</td>
                  <td>
                    {backupKindLabel(entry.fileName)}
                    {isLocalOnly(entry.fileName) && <span className="backup-local"> بلا صور · تبقى على هذا الجهاز</span>}
                  </td>
                  <td>{isolateNumbers(sizeText(entry.bytes))}</td>
                  <td>
                    <Button
                      tone="compact"
                      aria-label={`استرجاع نسخة ${formatDateTime(entry.modified)}`}
                      onClick={() => setRequest({ kind: 'restore', entry })}
                    >
                      استرجاع
                    </Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {request && (
        <SectionAuthorization
          scope="backup"
          title={request.kind === 'create' ? 'حفظ نسخة احتياطية' : 'استرجاع نسخة احتياطية'}
          onSuccess={granted}
          onClose={() => setRequest(null)}
        />
      )}
      {restoring && (
        <RestoreDialog
          entry={restoring.entry}
          onClose={() => setRestoring(null)}
          onRestored={(message) => {
            setRestoring(null);
            onRestored(message);
          }}
        />
      )}
    </Panel>
  );
}
