// The question before an archived property is deleted for good. It asks for the office
// code and an explicit acknowledgement and obtains the one-property delete grant; the
// deletion itself is sent by the workspace after its undo window.

import { useEffect, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import { Trash2 } from 'lucide-react';
import { backend } from '../../lib/backend';
import { countPhrase, fileForms, propertyTitle } from '../../lib';
import { Alert, Button, CheckLine, Dialog, SecretField, errorText } from '../../controls';
import type { DirectoryProperty } from './directoryView';

export interface DeletePropertyProps {
  property: DirectoryProperty;
  onClose: () => void;
  onConfirmed: () => void;
}

export default function DeleteProperty({ property, onClose, onConfirmed }: DeletePropertyProps) {
  const [code, setCode] = useState('');
  const [understood, setUnderstood] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const confirmed = useRef(false);
  const busyRef = useRef(false);
  const scope = `delete:${property.id}`;

  // No delete grant outlives the dialog unless it was handed on to the workspace.
  useEffect(
    () => () => {
      if (!confirmed.current) backend.revoke(scope);
    },
    [scope],
  );

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current || !understood || code === '') return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      await backend.authorize(code, scope);
      confirmed.current = true;
      onConfirmed();
    } catch (failure) {
      backend.revoke(scope);
      setError(errorText(failure));
      setBusy(false);
    }
    busyRef.current = false;
  };

  const { areaSqm, plotNumber, sectionNumber } = property.specifications;
  const media = backend.media(property.id);
  return (
    <Dialog title="حذف العقار نهائياً" onClose={onClose} busy={busy}>
      <p className="dialog-subject">
        <strong>{propertyTitle(property)}</strong>
      </p>
      <dl className="details-grid">
        <div>
          <dt>المساحة</dt>
          <dd>
            <bdi>{areaSqm} م²</bdi>
          </dd>
        </div>
        <div>
          <dt>رقم القطعة / المقاطعة</dt>
          <dd>
            {plotNumber || 'غير محدد'} / {sectionNumber || 'غير محدد'}
          </dd>
        </div>
        <div>
          <dt>الصور والفيديوهات العامة</dt>
          <dd>{media.length ? countPhrase(media.length, fileForms) : 'لا توجد ملفات'}</dd>
        </div>
      </dl>
      <p className="dialog-lead">
        سيُحذف العقار وصوره وفيديوهاته وبيانات مالكه ومستنداته الخاصة. لا يمكن استرجاعه بعد الحذف. تبقى الصفقات
        والمقبوضات السابقة محفوظة في «السعي والمقبوضات».
      </p>
      <form onSubmit={submit} noValidate>
        <SecretField label="رمز المكتب" value={code} onChange={setCode} autoFocus />
        <CheckLine checked={understood} onChange={setUnderstood} disabled={busy}>
          أفهم أن الحذف نهائي ولا يمكن التراجع عنه
        </CheckLine>
        {error && <Alert>{error}</Alert>}
        <div className="form-actions">
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="danger" busy={busy} disabled={!understood || code === ''}>
            <Trash2 size={16} aria-hidden />
            حذف نهائي
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
