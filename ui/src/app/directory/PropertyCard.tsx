// One property of the directory or the archive as a card: cover, number and title,
// measurements, price, notes and the card's actions.

import { memo } from 'react';
import type { ComponentType } from 'react';
import {
  Archive,
  ArchiveRestore,
  Building,
  Building2,
  Eye,
  Handshake,
  House,
  LandPlot,
  MapPin,
  Pencil,
  Repeat,
  Store,
  StickyNote,
  Trash2,
} from 'lucide-react';
import {
  displayNumber,
  formatAmount,
  missingDetails,
  propertyStatusLabel,
  propertyTitle,
  rentPeriodLabels,
  swapModeLabels,
  transactionOfferLabels,
} from '../../lib';
import type { PropertyType } from '../../lib';
import { Button } from '../../controls';
import { mediaSizeUrl, pricePerSqm, sidesText } from './directoryView';
import type { DirectoryProperty } from './directoryView';

const typeIcons: Record<PropertyType, ComponentType<{ size?: number; 'aria-hidden'?: boolean }>> = {
  house: House,
  apartment: Building2,
  land: LandPlot,
  shop: Store,
  building: Building,
};

export interface CardActions {
  onEdit: (p: DirectoryProperty) => void;
  onPreview: (p: DirectoryProperty) => void;
  onArchive: (p: DirectoryProperty) => void;
  onDeal: (p: DirectoryProperty) => void;
  onRestore: (p: DirectoryProperty) => void;
  onDelete: (p: DirectoryProperty) => void;
}

export interface PropertyCardProps extends CardActions {
  property: DirectoryProperty;
  archived: boolean;
  image: string | undefined;
  archiveReason: string;
}

// Memoised: the directory renders again on every key, and a card whose row, picture and
// reason are the same need not.
export const PropertyCard = memo(function PropertyCard({ property, archived, image, archiveReason, ...actions }: PropertyCardProps) {
  const { specifications: spec, offer, state } = property;
  const title = propertyTitle(property);
  const titleId = `property-title-${property.id}`;
  const TypeIcon = typeIcons[spec.propertyType] ?? House;
  const sides = sidesText(spec);
  const perSqm = offer.transactionType === 'rent' ? null : pricePerSqm(offer.askingPrice, spec.areaSqm);
  const missing = archived ? [] : missingDetails(spec as unknown as Record<string, unknown>, image !== undefined);
  const available = state.kind === 'listed' && state.marketStatus === 'available';
  return (
    <article className="property-card" aria-labelledby={titleId} data-focus-key={`property-${property.id}`}>
      <div className="card-cover">
        {image ? (
          // Loaded at once rather than lazily: a page has six cards, and a lazy picture is
          // asked for only after the cards' first layout, so it always landed a paint
          // later. The size is set, so its arrival lays nothing out again.
          <img
            src={mediaSizeUrl(image, 'card', 'image')}
            alt={`واجهة ${title}`}
            width={480}
            height={320}
          />
        ) : (
          <div className="no-image">
            <TypeIcon size={26} aria-hidden />
            <span>لم تُضف صورة للعقار</span>
          </div>
        )}
        <span className="badge transaction">{transactionOfferLabels[offer.transactionType]}</span>
        <span className={available ? 'badge availability available' : 'badge availability'}>
          {propertyStatusLabel(property)}
        </span>
      </div>
      <div className="card-body">
        <div className="card-ref">
          رقم العقار <bdi>{displayNumber(property.id)}</bdi>
        </div>
        <h3 id={titleId}>{title}</h3>
        <div className="location">
          <MapPin size={14} aria-hidden />
          <span>{spec.landmark?.trim() || 'النقطة الدالة غير محددة'}</span>
        </div>
        <div className="measurements">
          <span>
            المساحة <bdi>{spec.areaSqm} م²</bdi>
          </span>
          {sides && (
            <span>
              <bdi>{sides}</bdi>
            </span>
          )}
        </div>
        {offer.transactionType === 'swap' && (
          <>
            <p className="muted">
              {(offer.swap && swapModeLabels[offer.swap.mode]) || 'نوع البدل غير محدد'} · قيمة العقار تقديرية
            </p>
            {offer.swapWanted && (
              <div className="swap-wanted-line">
                <Repeat size={14} aria-hidden />
                <span>المطلوب بالمقابل: {offer.swapWanted}</span>
              </div>
            )}
          </>
        )}
        {offer.notes && (
          <div className="internal-note">
            <StickyNote size={14} aria-hidden />
            <p>
              <strong>ملاحظة داخلية: </strong>
              {offer.notes}
            </p>
          </div>
        )}
        <div className="card-price">
          <strong>
            <bdi>{formatAmount(offer.askingPrice)}</bdi>
          </strong>
          <small>د.ع</small>
          {offer.transactionType === 'rent' && offer.rentPaymentPeriod ? (
            <span>{rentPeriodLabels[offer.rentPaymentPeriod]}</span>
          ) : (
            perSqm && (
              <span>
                <bdi>{perSqm}</bdi> / م²
              </span>
            )
          )}
        </div>
        {archived && <p className="archive-reason">السبب: {archiveReason}</p>}
        {missing.length > 0 && (
          <details className="completion-note">
            <summary>معلومات يمكن إكمالها ({missing.length})</summary>
            <p>{missing.join('، ')}</p>
            <Button tone="ghost" className="compact" onClick={() => actions.onEdit(property)}>
              إكمال البيانات
            </Button>
          </details>
        )}
      </div>
      <div className="card-actions">
        {archived ? (
          <>
            <Button tone="primary" onClick={() => actions.onRestore(property)}>
              <ArchiveRestore size={14} aria-hidden />
              إعادة للمعروض
            </Button>
            <Button onClick={() => actions.onPreview(property)}>
              <Eye size={14} aria-hidden />
              معاينة
            </Button>
            <Button tone="danger" onClick={() => actions.onDelete(property)}>
              <Trash2 size={14} aria-hidden />
              حذف نهائي
            </Button>
          </>
        ) : (
          <>
            <Button tone="primary" onClick={() => actions.onDeal(property)}>
              <Handshake size={14} aria-hidden />
              إغلاق صفقة
            </Button>
            <Button onClick={() => actions.onPreview(property)}>
              <Eye size={14} aria-hidden />
              معاينة
            </Button>
            <Button onClick={() => actions.onEdit(property)}>
              <Pencil size={14} aria-hidden />
              تعديل
            </Button>
            <Button tone="ghost" onClick={() => actions.onArchive(property)}>
              <Archive size={14} aria-hidden />
              أرشفة
            </Button>
          </>
        )}
      </div>
    </article>
  );
});
