// The notice, in the workspace's banner area, about a restore that the core settled at start.

import { useState } from 'react';
import { DatabaseBackup } from 'lucide-react';
import { backend } from '../lib/backend';
import { NoticeBanner } from './NoticeBanner';
import { markRestoreNoticeSeen, restoreNoticeSeen, restoreOutcomeTexts } from './restoreNotice';

export function RestoreRecoveryNotice() {
  const outcome = backend.restoreRecovery();
  // Read once when the banner area mounts.
  const [seen, setSeen] = useState(() => restoreNoticeSeen(outcome));
  if (seen || outcome === null) return null;
  const text = restoreOutcomeTexts[outcome];
  return (
    <NoticeBanner
      icon={DatabaseBackup}
      className="restore-recovery"
      title={text.title}
      dismissLabel="إخفاء تنبيه الاسترجاع"
      onDismiss={() => {
        markRestoreNoticeSeen(outcome);
        setSeen(true);
      }}
    >
      {text.body}
    </NoticeBanner>
  );
}
