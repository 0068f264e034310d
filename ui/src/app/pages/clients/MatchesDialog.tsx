// The listings that suit one client request, in two groups, and the WhatsApp message
// that offers up to five of them: sent through the click-to-chat link of an Iraqi
// mobile, else copied for the office to paste.

import { useEffect, useMemo, useRef, useState } from 'react';
import {
  countPhrase,
  formatSignedAmount,
  matchReasons,
  matchesMessage,
  matchesOf,
  openLink,
  propertyForms,
  propertyTitle,
  rentPeriodAdverbs,
  displayNumber,
  formatAmount,
} from '../../../lib';
import type { Buckets, ListingForText, MatchProperty, OfficeForText, PaymentPeriod } from '../../../lib';
import { backend } from '../../../lib/backend';
import { Button, Dialog, Pager, pageCount } from '../../../controls';
import { Amount, LtrText } from '../../../controls/Amount';
import {
  LINK_LIMIT,
  LinkMeasure,
  MESSAGE_LIMIT,
  chatLink,
  chatNumber,
  equivalentPrice,
  fittingSelection,
} from './chatLink';
import type { ClientRecord } from './clientRequest';

const PAGE_SIZE = 10;
const EMPTY_OFFICE: OfficeForText = { name: '', phone: '', footer: '' };
const COPIED = 'نُسخت الرسالة؛ الصقها في المحادثة مع الزبون.';
const COPY_BY_HAND = 'حدد نص الرسالة التالي وانسخه يدوياً.';

type Listing = MatchProperty & ListingForText;

export interface MatchesDialogProps {
  request: ClientRecord;
  buckets: Buckets;
  onPreview: (property: MatchProperty) => void;
  onClose: () => void;
}

function adverbOf(period: unknown): string {
  return period ? ` ${rentPeriodAdverbs[period as PaymentPeriod] ?? ''}` : '';
}

function reasonsOf(request: ClientRecord, property: Listing): string[] {
  try {
    return matchReasons(request, property);
  } catch {
    return [];
  }
}

/** The footer line of the dialog when no action has spoken yet. */
export function selectionStatus(selected: number, full: boolean, blockedByLength: boolean, hasLink: boolean): string {
  if (selected === 0) return 'اختر عقاراً واحداً على الأقل للرسالة.';
  let text = `في الرسالة: ${countPhrase(selected, propertyForms)}`;
  if (full) text += ' (الحد 5)';
  else if (blockedByLength) text += ' · بلغت الرسالة أقصى طول؛ أرسل الباقي برسالة ثانية';
  if (!hasLink) text += ' · رقم الزبون ليس محمولاً عراقياً';
  return text;
}

export function MatchesDialog({ request, buckets, onPreview, onClose }: MatchesDialogProps) {
  const { same, alternative } = useMemo(() => {
    try {
      return matchesOf(request, buckets, backend.matchClient) as { same: Listing[]; alternative: Listing[] };
    } catch {
      return { same: [] as Listing[], alternative: [] as Listing[] };
    }
  }, [request, buckets]);
  const ordered = useMemo(() => [...same, ...alternative], [same, alternative]);
  const number = chatNumber(request.phone);
  const [office, setOffice] = useState<OfficeForText | null>(null);
  const profile = office ?? EMPTY_OFFICE;
  const measure = useMemo(() => new LinkMeasure(ordered, profile, request.name, number), [ordered, profile, request.name, number]);
  const [selected, setSelected] = useState<ReadonlySet<string>>(
    () => new Set(fittingSelection(same, new LinkMeasure(ordered, EMPTY_OFFICE, request.name, number)).map((l) => l.id)),
  );
  const [pages, setPages] = useState({ same: 1, alternative: 1 });
  const [status, setStatus] = useState('');
  const [manual, setManual] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const running = useRef(false);

  // The office profile, once; a failure leaves the empty one in place for good.
  useEffect(() => {
    let live = true;
    backend.office().then(
      (answer) => {
        if (!live) return;
        const real: OfficeForText = { ...EMPTY_OFFICE, ...(answer as Partial<OfficeForText>) };
        setOffice(real);
        const measured = new LinkMeasure(ordered, real, request.name, number);
        setSelected((held) => new Set(fittingSelection(ordered.filter((l) => held.has(l.id)), measured).map((l) => l.id)));
      },
      () => live && setOffice(EMPTY_OFFICE),
    );
    return () => {
      live = false;
    };
    // Loaded once per opening; the dialog is keyed by the request.
  }, []);

  const chosen = ordered.filter((l) => selected.has(l.id));
  const full = chosen.length >= MESSAGE_LIMIT;
  const fitsWith = (listing: Listing) => measure.fits([...chosen, listing]);
  const blockedByLength = !full && ordered.some((l) => !selected.has(l.id) && !fitsWith(l));
  const ready = office !== null;

  const toggle = (listing: Listing, on: boolean) => {
    setStatus('');
    setManual(null);
    setSelected((held) => {
      const next = new Set(held);
      if (on) next.add(listing.id);
      else next.delete(listing.id);
      return next;
    });
  };

  const copy = async (message: string, prefix: string) => {
    try {
      await navigator.clipboard.writeText(message);
      setStatus(prefix + COPIED);
    } catch {
      setManual(message);
      setStatus(prefix + COPY_BY_HAND);
    }
  };

  const send = async () => {
    if (running.current || chosen.length === 0 || !ready) return;
    running.current = true;
    setSending(true);
    setManual(null);
    const message = matchesMessage(chosen, profile, request.name);
    try {
      const link = number === null ? null : chatLink(number, message);
      if (link === null || link.length > LINK_LIMIT) {
        await copy(message, '');
        return;
      }
      let opened = false;
      try {
        opened = await openLink(link);
      } catch {
        opened = false;
      }
      if (opened) setStatus(`فُتح واتساب برسالة فيها ${countPhrase(chosen.length, propertyForms)}.`);
      else await copy(message, 'تعذر فتح واتساب. ');
    } finally {
      running.current = false;
      setSending(false);
    }
  };

  const row = (listing: Listing, group: 'same' | 'alternative') => {
    const on = selected.has(listing.id);
    const title = propertyTitle(listing);
    const period = listing.offer.rentPaymentPeriod;
    const equivalent = group === 'alternative' && period ? equivalentPrice(listing.offer.askingPrice, period, request.period) : null;
    return (
      <li className="match-list" key={listing.id}>
        <label className="match-pick">
          <input
            type="checkbox"
            aria-label={`إضافة ${title} إلى الرسالة`}
            checked={on}
            disabled={!on && (full || !fitsWith(listing))}
            onChange={(e) => toggle(listing, e.target.checked)}
          />
        </label>
        <div className="match-main">
          <strong>{title}</strong>
          <ul className="match-reasons" aria-label="سبب المطابقة">
            {reasonsOf(request, listing).map((reason) => (
              <li key={reason}>{reason}</li>
            ))}
          </ul>
          <small>
            <Amount value={listing.offer.askingPrice} />
            {adverbOf(period)}
          </small>
          {equivalent !== null && (
            <small>
              المعادل للمقارنة: <LtrText>{formatSignedAmount(equivalent)}</LtrText> د.ع{adverbOf(request.period)}
            </small>
          )}
          <small>
            <LtrText>{formatAmount(listing.specifications.areaSqm)}</LtrText> م² · رقم العقار <LtrText>{displayNumber(listing.id)}</LtrText>
          </small>
        </div>
        <Button className="compact" onClick={() => onPreview(listing)}>
          معاينة العقار
        </Button>
      </li>
    );
  };

  const group = (key: 'same' | 'alternative', title: string, listings: Listing[], description?: string) => {
    const page = Math.min(pages[key], pageCount(listings.length, PAGE_SIZE));
    const shown = listings.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);
    return (
      <section className="match-group" aria-label={title}>
        <h3>{title}</h3>
        {description && <p className="match-group-note">{description}</p>}
        {listings.length === 0 ? (
          <p className="match-empty">لا توجد عقارات ضمن هذه المجموعة حالياً.</p>
        ) : (
          <ul className="match-rows">{shown.map((l) => row(l, key))}</ul>
        )}
        <Pager page={page} total={listings.length} size={PAGE_SIZE} onChange={(p) => setPages((held) => ({ ...held, [key]: p }))} />
      </section>
    );
  };

  return (
    <Dialog title={`مطابقات طلب ${request.name}`} wide onClose={onClose}>
      <p className="dialog-lead">
        العروض ضمن الطلب الأصلي أولاً، ثم العروض ضمن الهامش. داخل كل مجموعة: الأقرب للمساحة المطلوبة، ثم الأقل سعراً. المواصفات المحددة
        في الطلب تبقى شرطاً.
      </p>
      {group('same', 'العقارات المطابقة', same)}
      {request.type === 'rent' &&
        group('alternative', 'بدائل بمدة تسديد مختلفة', alternative, 'المبلغ وفترة الدفع كما يطلبهما المالك؛ المعادل للمقارنة فقط.')}
      {manual !== null && (
        <div className="field">
          <label htmlFor="match-manual-copy">نص الرسالة للنسخ اليدوي</label>
          <textarea id="match-manual-copy" readOnly rows={10} value={manual} onFocus={(e) => e.currentTarget.select()} />
        </div>
      )}
      {ordered.length > 0 && (
        <div className="match-send form-actions">
          <p className="match-send-note" role="status">
            {status || selectionStatus(chosen.length, full, blockedByLength, number !== null)}
          </p>
          <Button tone="primary" busy={sending} disabled={!ready || chosen.length === 0} onClick={() => void send()}>
            {number !== null ? 'إرسال عبر واتساب' : 'نسخ الرسالة'}
          </Button>
        </div>
      )}
    </Dialog>
  );
}
