// The customer-safe details of a listing: its public photos and videos, title and
// location, price, and every filled-in property detail. Nothing private reaches it: it
// reads only the public detail pairs and tags of the page library.

import { MapPin } from 'lucide-react';
import { backend, propertyTitle, publicDetailPairs, publicTags, rentPeriodAdverbs } from '../../../lib';
import type { PublicListing } from '../../../lib';
import { Amount, LtrText, isolateNumbers } from '../../../controls';
import { MediaGallery } from '../../media/MediaGallery';

export interface PublicDetailsProps {
  property: PublicListing;
  showPrice?: boolean;
  media?: boolean;
}

/** The small text under the price: the estimate mark of a swap, the unit, and the
 * payment period of a rent. */
export function priceNote(offer: PublicListing['offer']): string {
  const estimate = offer.transactionType === 'swap' ? 'قيمة تقديرية · ' : '';
  const period = offer.transactionType === 'rent' && offer.rentPaymentPeriod ? ` ${rentPeriodAdverbs[offer.rentPaymentPeriod]}` : '';
  return `${estimate}د.ع${period}`;
}

export function PublicDetails({ property, showPrice = true, media = true }: PublicDetailsProps) {
  const { specifications: specs, offer } = property;
  const title = propertyTitle(property);
  const pairs = publicDetailPairs(property, showPrice);
  const tags = publicTags(specs);
  return (
    <>
      {media && <MediaGallery key={property.id} items={backend.media(property.id)} title={title} />}
      <div className="preview-heading">
        <div>
          <h3>{title}</h3>
          <p>
            <MapPin size={14} aria-hidden="true" />
            <span>{specs.landmark?.trim() || specs.district}</span>
          </p>
        </div>
        {showPrice && (
          <div className="price">
            <Amount value={offer.askingPrice} unit="" />
            <small>{priceNote(offer)}</small>
          </div>
        )}
      </div>
      {pairs.length > 0 && (
        <dl className="details-grid">
          {pairs.map((pair) => (
            <div key={pair.label} className={pair.wide ? 'wide-detail' : undefined}>
              <dt>{pair.label}</dt>
              <dd>{pair.ltr ? <LtrText>{pair.value}</LtrText> : isolateNumbers(pair.value)}</dd>
            </div>
          ))}
        </dl>
      )}
      {tags.length > 0 && (
        <div className="tags">
          {tags.map((tag) => (
            <span key={tag} className="tag">
              {tag}
            </span>
          ))}
        </div>
      )}
    </>
  );
}
