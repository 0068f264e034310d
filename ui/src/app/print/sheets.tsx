// The printed papers themselves: the letterhead, the receipt sheet and the property
// sheet. Every office and customer text is rendered as a text node; line breaks are
// kept by the style sheet, never by markup made from the text.

import type { ReactNode } from 'react';
import {
  amountInWords,
  currencySymbol,
  dealCurrency,
  displayNumber,
  formatDate,
  propertyTitle,
  publicDetailPairs,
  publicTags,
  receiptSnapshot,
  rentPeriodLabels,
  transactionOfferLabels,
  transactionTypeLabels,
} from '../../lib';
import type { DealFigures, PublicListing, ReceiptSnapshot, TransactionType } from '../../lib';
import { Amount, LtrText, isolateNumbers } from '../../controls';
import { mediaSizeUrl } from '../directory/directoryView';
import { cleanName, receiptNumber, type PrintDeal } from './receiptCopy';

/** The office facts a letterhead prints. */
export interface OfficeProfile {
  name?: string | null;
  phone?: string | null;
  address?: string | null;
  footer?: string | null;
}

/** The office name, its address below with line breaks kept, and the phone on the far side. */
export function Letterhead({ office }: { office: OfficeProfile }) {
  return (
    <header className="sheet-letterhead">
      <div className="sheet-office">
        {office.name && <h1>{office.name}</h1>}
        {office.address && <p className="sheet-address">{office.address}</p>}
      </div>
      {office.phone && (
        <p className="sheet-phone">
          هاتف: <LtrText>{office.phone}</LtrText>
        </p>
      )}
    </header>
  );
}

function Pairs({ rows, className }: { rows: [string, ReactNode][]; className: string }) {
  return (
    <dl className={className}>
      {rows.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** The figures of one receipt of `deal`, or null when they cannot be made (the receipt
 * is not in the deal, or an amount of the deal does not read). */
export function receiptFigures(deal: PrintDeal, receiptId: string): ReceiptSnapshot | null {
  try {
    return receiptSnapshot(deal as unknown as DealFigures, receiptId);
  } catch {
    return null;
  }
}

/** The totals' labels, by the flags of the figures. */
export function totalsLabels(figures: Pick<ReceiptSnapshot, 'feeIsCurrent' | 'feeAfterReturn'>): [string, string, string] {
  const after = figures.feeAfterReturn === true;
  const current = !after && figures.feeIsCurrent;
  return [
    `إجمالي السعي${after ? ' (بعد إعادة العقار)' : current ? ' (الحالي)' : ''}`,
    'المقبوض حتى هذا الوصل',
    `المتبقي${after ? ' (حسب السعي بعد الإعادة)' : current ? ' (حسب السعي الحالي)' : ''}`,
  ];
}

export interface ReceiptSheetProps {
  office: OfficeProfile;
  deal: PrintDeal;
  receiptId: string;
  figures: ReceiptSnapshot;
  /** The day a copy is printed (year first), or null for the original. */
  copyDate: string | null;
}

export function ReceiptSheet({ office, deal, receiptId, figures, copyDate }: ReceiptSheetProps) {
  const receipts = deal.receipts ?? [];
  const index = receipts.findIndex((r) => r.id === receiptId);
  const receipt = receipts[index];
  const currency = dealCurrency(deal);
  const unit = currencySymbol(currency);
  const words = amountInWords(figures.amount, currency);
  const type = transactionTypeLabels[deal.type as TransactionType] ?? deal.type ?? '';
  const [feeLabel, paidLabel, remainingLabel] = totalsLabels(figures);
  return (
    <article className="sheet receipt-sheet">
      <Letterhead office={office} />
      <h2 className="sheet-title">{figures.correction ? 'وصل قبض مصحَّح' : 'وصل قبض'}</h2>
      {copyDate && (
        <p className="sheet-copy">
          نسخة — طُبعت في <LtrText>{formatDate(copyDate)}</LtrText>
        </p>
      )}
      <p className="sheet-meta">
        <span>
          رقم الوصل: <LtrText>{receiptNumber(deal.id, index)}</LtrText>
        </span>
        <span>
          التاريخ: <LtrText>{formatDate(receipt.date)}</LtrText>
        </span>
      </p>
      <Pairs
        className="sheet-rows"
        rows={[
          [
            'استُلم من',
            <>
              {cleanName(deal.buyer ?? '')}
              {deal.phone && (
                <>
                  {' · '}
                  <LtrText>{deal.phone}</LtrText>
                </>
              )}
            </>,
          ],
          [
            'عن',
            <>
              {`سعي المكتب عن ${type} عقار في ${deal.title ?? ''} `}
              <span className="sheet-nowrap">
                · رقم العقار <LtrText>{displayNumber(deal.propertyId ?? '')}</LtrText>
              </span>
            </>,
          ],
        ]}
      />
      <div className="sheet-amount-box">
        <strong className="sheet-amount">
          <Amount value={figures.amount} unit={unit} />
        </strong>
        {words && <p className="sheet-words">{words}</p>}
        {figures.correction && (
          <p className="sheet-correction">
            المبلغ الأصلي <Amount value={figures.correction.original} unit={unit} />، صُحّح في{' '}
            <LtrText>{figures.correction.on}</LtrText>
          </p>
        )}
      </div>
      <Pairs
        className="sheet-totals"
        rows={[
          [feeLabel, <Amount key="fee" value={figures.fee} unit={unit} />],
          [paidLabel, <Amount key="paid" value={figures.paidSoFar} unit={unit} />],
          [remainingLabel, <Amount key="remaining" value={figures.remaining} unit={unit} />],
        ]}
      />
      <div className="sheet-signatures">
        <span>توقيع المستلم وختم المكتب</span>
        <span>توقيع الدافع</span>
      </div>
      {office.footer && <footer className="sheet-footer">{office.footer}</footer>}
    </article>
  );
}

/** A specification value longer than this takes the whole row of the sheet. */
export const WIDE_VALUE_CHARS = 32;

export interface PropertySheetProps {
  office: OfficeProfile;
  property: PublicListing;
  /** The day of printing, year first. */
  printDate: string;
  /** The first public image's address, when the property has one. */
  photo?: string;
}

export function PropertySheet({ office, property, printDate, photo }: PropertySheetProps) {
  const { offer } = property;
  const pairs = publicDetailPairs(property, true);
  const tags = publicTags(property.specifications);
  const footer = [office.name ?? '', office.phone ? ` · للاستفسار: ${office.phone}` : '', office.footer ? ` · ${office.footer}` : ''];
  return (
    <article className="sheet property-sheet">
      <Letterhead office={office} />
      <p className="sheet-meta">
        <span>
          رقم العقار: <LtrText>{displayNumber(property.id)}</LtrText>
        </span>
        <LtrText>{formatDate(printDate)}</LtrText>
      </p>
      <h2 className="sheet-title">{`${propertyTitle(property)} — ${transactionOfferLabels[offer.transactionType] ?? ''}`}</h2>
      {/* The preview size across the sheet's width is near 200 dpi: as sharp on paper as
          the file itself, in a small fraction of the PDF. */}
      {photo && <img className="sheet-photo" src={mediaSizeUrl(photo, 'preview', 'image')} alt="" decoding="async" />}
      <div className="sheet-amount-box">
        {offer.transactionType === 'swap' ? 'القيمة التقديرية للعقار' : 'السعر المعلن'}:{' '}
        <strong className="sheet-amount">
          <Amount value={offer.askingPrice} unit="د.ع" />
        </strong>
        {offer.transactionType === 'rent' && offer.rentPaymentPeriod && ` / ${rentPeriodLabels[offer.rentPaymentPeriod]}`}
      </div>
      {pairs.length > 0 && (
        <dl className="sheet-specs">
          {pairs.map((pair) => (
            <div key={pair.label} className={pair.wide || pair.value.length > WIDE_VALUE_CHARS ? 'sheet-spec wide' : 'sheet-spec'}>
              <dt>{pair.label}</dt>
              <dd>{pair.ltr ? <LtrText>{pair.value}</LtrText> : isolateNumbers(pair.value)}</dd>
            </div>
          ))}
        </dl>
      )}
      {tags.length > 0 && <p className="sheet-tags">{tags.join('، ')}</p>}
      <footer className="sheet-footer">{footer.join('')}</footer>
    </article>
  );
}
