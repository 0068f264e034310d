// The customer preview: the public details of a listing in a dialog, with saving its
// photos to a folder, printing its property sheet and copying its advert text.

import { useMemo, useRef, useState } from 'react';
import { Copy, Images, Printer } from 'lucide-react';
import { advertText, backend } from '../../../lib';
import type { OfficeForText, PublicListing } from '../../../lib';
import { Button, Dialog, errorText } from '../../../controls';
import { PropertySheetPrint } from '../../print/PrintSheets';
import { PublicDetails } from './PublicDetails';
import './preview.css';

export const COPIED_TEXT = 'تم نسخ الإعلان.';
export const COPY_BY_HAND_TEXT = 'حدد النص التالي وانسخه يدوياً.';

/** The status after saving the photos: how many were written. */
export function photosSavedText(saved: number): string {
  return `حُفظت صور العقار (${saved}) في المجلد المختار.`;
}

export interface PreviewProps {
  property: PublicListing;
  office: OfficeForText;
  onClose: () => void;
}

export function Preview({ property, office, onClose }: PreviewProps) {
  const hasImage = useMemo(() => backend.media(property.id).some((item) => item.kind === 'image'), [property.id]);
  const [status, setStatus] = useState('');
  const [saving, setSaving] = useState(false);
  const [manualText, setManualText] = useState<string | null>(null);
  // Every press of "طباعة" queues one print; the first of the queue is the one printing.
  const [prints, setPrints] = useState<number[]>([]);
  const printCount = useRef(0);
  const savingRef = useRef(false);

  const savePhotos = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setStatus('');
    try {
      const saved = await backend.mediaExportPhotos(property.id);
      if (saved !== null) setStatus(photosSavedText(saved));
    } catch (failure) {
      setStatus(errorText(failure));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const copyAdvert = async () => {
    const text = advertText(property, office);
    try {
      await navigator.clipboard.writeText(text);
      setManualText(null);
      setStatus(COPIED_TEXT);
    } catch {
      setManualText(text);
      setStatus(COPY_BY_HAND_TEXT);
    }
  };

  return (
    <Dialog title="معاينة العقار" size="preview" onClose={onClose}>
      <PublicDetails property={property} />
      {manualText !== null && (
        <label className="field manual-copy">
          <span>نص الإعلان للنسخ اليدوي</span>
          <textarea readOnly autoFocus rows={10} value={manualText} onFocus={(event) => event.currentTarget.select()} />
        </label>
      )}
      <div className="form-actions preview-actions">
        <span role="status" aria-live="polite">
          {status}
        </span>
        {hasImage && (
          <Button busy={saving} onClick={savePhotos}>
            <Images size={16} aria-hidden="true" />
            حفظ الصور
          </Button>
        )}
        <Button data-print-action="" onClick={() => setPrints((queued) => [...queued, ++printCount.current])}>
          <Printer size={16} aria-hidden="true" />
          طباعة
        </Button>
        <Button tone="primary" onClick={copyAdvert}>
          <Copy size={16} aria-hidden="true" />
          نسخ إعلان
        </Button>
      </div>
      {prints.length > 0 && (
        <PropertySheetPrint key={prints[0]} property={property} onDone={() => setPrints((queued) => queued.slice(1))} />
      )}
    </Dialog>
  );
}
