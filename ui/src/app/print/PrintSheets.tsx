// The two printed papers as their callers mount them: a receipt of a deal, with its
// copy decision and print count, and the property sheet of a listing. A caller mounts
// a new one for every press of its print button and removes it on onDone.

import { useEffect, useRef, useState } from 'react';
import { backend, displayNumber, loadPaper, today } from '../../lib';
import type { PublicListing } from '../../lib';
import { LetterheadPrint } from './PrintFrame';
import { addMark, printedBefore, readMarks, receiptKey, receiptNumber, type PrintDeal } from './receiptCopy';
import { PropertySheet, ReceiptSheet, receiptFigures } from './sheets';
import './print.css';

export const NOT_RECORDED_MESSAGE =
  'تعذر تسجيل طباعة الوصل في بيانات المكتب، فقد يطبعه جهاز آخر دون علامة «نسخة». أعد طباعته من هذا الجهاز بعد لحظات ليُسجَّل.';
/** The wait before the one retry of a failed print count. */
export const COUNT_RETRY_MS = 1500;

export interface ReceiptPrintProps {
  deal: PrintDeal;
  receiptId: string;
  onDone: () => void;
  /** The core counted the print: the receipt id and the answer {prints, printedAt, lastPrintedAt}. */
  onPrinted?: (receiptId: string, answer: Record<string, unknown>) => void;
  /** The count failed twice; the message says so. */
  onNotRecorded?: (message: string) => void;
}

export function ReceiptPrint({ deal: passedDeal, receiptId: passedId, onDone, onPrinted, onNotRecorded }: ReceiptPrintProps) {
  // One print of the record as it was when the button was pressed.
  const [fixed] = useState(() => ({ date: today(), paper: loadPaper(), deal: passedDeal, receiptId: passedId }));
  const { deal, receiptId } = fixed;
  const [copy, setCopy] = useState<boolean | null>(null);
  const [figures] = useState(() => receiptFigures(deal, receiptId));
  const latest = useRef({ onDone, onPrinted, onNotRecorded });
  latest.current = { onDone, onPrinted, onNotRecorded };

  useEffect(() => {
    if (!figures) {
      latest.current.onDone(); // nothing to print
      return;
    }
    if (printedBefore(deal, receiptId, readMarks())) {
      setCopy(true);
      return;
    }
    // The record passed in may be older than another computer's print.
    let live = true;
    backend.deal(deal.id).then(
      (fresh) => live && setCopy(printedBefore(fresh as unknown as PrintDeal, receiptId, readMarks())),
      () => live && setCopy(true),
    );
    return () => {
      live = false;
    };
  }, [deal, receiptId, figures]);

  const onUsed = () => {
    const receipt = deal.receipts?.find((r) => r.id === receiptId);
    addMark(receipt ? receiptKey(receipt) : receiptId);
    void (async () => {
      for (let attempt = 0; attempt < 2; attempt++) {
        try {
          const answer = await backend.receiptPrinted(deal.id, receiptId);
          latest.current.onPrinted?.(receiptId, answer);
          return;
        } catch {
          if (attempt === 0) await new Promise((resolve) => setTimeout(resolve, COUNT_RETRY_MS));
        }
      }
      latest.current.onNotRecorded?.(NOT_RECORDED_MESSAGE);
    })();
  };

  if (copy === null || !figures) return null;
  const index = (deal.receipts ?? []).findIndex((r) => r.id === receiptId);
  return (
    <LetterheadPrint
      label="وصل قبض"
      paper={fixed.paper}
      fileName={`quarn-receipt-${receiptNumber(deal.id, index)}`}
      onDone={() => latest.current.onDone()}
      onUsed={onUsed}
      sheet={(office) => (
        <ReceiptSheet office={office} deal={deal} receiptId={receiptId} figures={figures} copyDate={copy ? fixed.date : null} />
      )}
    />
  );
}

export interface PropertySheetPrintProps {
  property: PublicListing;
  onDone: () => void;
}

export function PropertySheetPrint({ property, onDone }: PropertySheetPrintProps) {
  const [fixed] = useState(() => ({ date: today(), photo: backend.image(property.id) }));
  return (
    <LetterheadPrint
      label="ورقة العقار"
      paper="a4"
      fileName={`quarn-property-${displayNumber(property.id)}`}
      onDone={onDone}
      sheet={(office) => <PropertySheet office={office} property={property} printDate={fixed.date} photo={fixed.photo} />}
    />
  );
}
