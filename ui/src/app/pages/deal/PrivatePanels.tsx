// What the deal dialog shows behind the office code: the owner's name, phone and
// documents (blurred here, sharp only in their viewer) and the private prices.

import { useState } from 'react';
import type { PageMediaItem } from '../../../lib';
import { Amount, Button, Dialog, LtrText, Pager, Panel } from '../../../controls';
import { SaveCopyLink } from '../../media/SaveCopyLink';

const DOCUMENTS_PER_PAGE = 8;

export interface OwnerData {
  ownerName: string;
  ownerPhone: string;
  files: PageMediaItem[];
}

export interface PriceData {
  advertisedPrice: string;
  floorPrice: string | null;
}

export function OwnerPanel({ owner }: { owner: OwnerData }) {
  const [page, setPage] = useState(1);
  const [viewing, setViewing] = useState<PageMediaItem | null>(null);
  const shown = owner.files.slice((page - 1) * DOCUMENTS_PER_PAGE, page * DOCUMENTS_PER_PAGE);
  return (
    <Panel title="بيانات المالك">
      <dl className="details-grid">
        <div>
          <dt>اسم المالك</dt>
          <dd>{owner.ownerName}</dd>
        </div>
        <div>
          <dt>رقم الهاتف</dt>
          <dd>
            <LtrText>{owner.ownerPhone}</LtrText>
          </dd>
        </div>
      </dl>
      {owner.files.length === 0 ? (
        <p className="muted"> لا توجد مستندات مرفقة.</p>
      ) : (
        <>
          <ul className="private-files">
            {shown.map((file) => (
              <li key={file.id}>
                <img src={file.url} alt="مستند خاص مشوش" loading="lazy" decoding="async" />
                <span>{file.name}</span>
                <Button className="compact" onClick={() => setViewing(file)}>
                  استعراض
                </Button>
              </li>
            ))}
          </ul>
          <Pager page={page} total={owner.files.length} size={DOCUMENTS_PER_PAGE} onChange={setPage} />
        </>
      )}
      {viewing && (
        <Dialog title={viewing.name} wide onClose={() => setViewing(null)}>
          <img className="document-view" src={viewing.url} alt="صورة مستند المالك" />
          <div className="form-actions">
            <SaveCopyLink id={viewing.id} name={viewing.name} url={viewing.url} label="حفظ نسخة" className="button" />
          </div>
        </Dialog>
      )}
    </Panel>
  );
}

export function PricesPanel({ prices }: { prices: PriceData }) {
  return (
    <Panel title="الأسعار الخاصة">
      <dl className="details-grid">
        <div>
          <dt>السعر المعلن الحالي</dt>
          <dd>
            <Amount value={prices.advertisedPrice} unit="د.ع" />
          </dd>
        </div>
        <div>
          <dt>أدنى سعر مقبول</dt>
          <dd>{prices.floorPrice ? <Amount value={prices.floorPrice} unit="د.ع" /> : 'غير محدد'}</dd>
        </div>
      </dl>
    </Panel>
  );
}
