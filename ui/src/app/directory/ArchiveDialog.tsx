// The question before a property is archived: the reason is required by the core,
// which answers an empty one with its own message, shown under the field.

import { useEffect, type FormEvent } from 'react';
import { Button, Dialog, TextAreaField, focusFirstInvalid } from '../../controls';

export interface ArchiveDialogProps {
  reason: string;
  error: string;
  busy: boolean;
  onReason: (reason: string) => void;
  onSubmit: () => void;
  onClose: () => void;
}

export function ArchiveDialog({ reason, error, busy, onReason, onSubmit, onClose }: ArchiveDialogProps) {
  // A refusal is read where it is written: the focus moves to the field it sits under.
  useEffect(() => {
    if (error) focusFirstInvalid();
  }, [error]);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!busy) onSubmit();
  };
  return (
    <Dialog title="أرشفة العقار" onClose={onClose} busy={busy}>
      <form onSubmit={submit} noValidate>
        <p className="dialog-lead">سيتوقف ظهور العقار في المعروضات، مع الاحتفاظ ببياناته.</p>
        <TextAreaField
          label="سبب الأرشفة"
          value={reason}
          onChange={onReason}
          hint="مثال: تراجع المالك، بيع خارجي"
          error={error}
          required
          autoFocus
        />
        <div className="form-actions">
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={busy}>
            تأكيد الأرشفة
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
