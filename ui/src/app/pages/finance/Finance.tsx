// The finance page: the office's commission on every closed deal, the period totals per
// currency, the chart, one page of deals with their due state, and per deal the
// commission, payments, receipt prints, corrections, refunds and relisting. The core
// computes the totals and the list; the dialogs mirror its arithmetic for their figures.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  activeTwin,
  backend,
  commissionReady,
  countPhrase,
  dayForms,
  dealCurrency,
  dealTotals,
  dueState,
  dueStateLabels,
  effectiveFeeRule,
  endedTwin,
  formatDate,
  monthForms,
  monthNames,
  parseReceiptDate,
  rentPeriodText,
  swapTermsText,
  today,
  transactionForms,
  transactionTypeLabels,
  yearForms,
} from '../../../lib';
import type { ClientRequest, DueState, FinancePage, Json, SwapTerms } from '../../../lib';
import {
  Alert,
  Amount,
  Button,
  CommissionAmount,
  CurrencyScope,
  EmptyState,
  LiveStatus,
  Loading,
  LtrText,
  PageTitle,
  Pager,
  SearchBox,
  SelectField,
  errorText,
  focusLater,
} from '../../../controls';
import { ReceiptPrint } from '../../print/PrintSheets';
import type { PrintDeal } from '../../print/receiptCopy';
import { SectionAuthorization } from '../../workspace/SectionAuthorization';
import { CommissionDialog } from './CommissionDialog';
import { FinanceChart } from './FinanceChart';
import { PaymentsDialog, RefundDialog, RelistDialog, ReopenDialog, type RelistChoice } from './dealDialogs';
import { freshest, type FinanceDeal } from './financeMath';
import { ReceiptCorrectionDialog } from './ReceiptCorrectionDialog';
import './finance.css';

export const NO_AGREEMENT_HINT = 'لم يُسجَّل اتفاق على السعي بعد؛ سجّل القبض من «ضبط السعي».';
export const SEARCH_DELAY_MS = 300;
const PAGE_SIZE = 10;
const DUE_ORDER: DueState[] = ['pending', 'outstanding', 'complete', 'settlement', 'settled'];
const LOADING_TEXT = 'جارٍ تحميل البيانات…';
const LIST_HEADING = 'finance-list-heading';

export interface FinanceProps {
  notify: (text: string) => void;
  onOpenProperties: () => void;
  focusPropertyId?: string | null;
  onPropertyChanged?: (propertyId: string) => void;
  onEditProperty?: (propertyId: string) => void;
}

type ActionKind = 'commission' | 'collect' | 'payments' | 'correction' | 'refund' | 'relist';
interface Action {
  kind: ActionKind;
  dealId: string;
  receiptId?: string;
  granted: boolean;
  /** A deal handed in from outside the list (the focused property's). */
  handed?: FinanceDeal;
}

const GRANTS: Partial<Record<ActionKind, { prefix: string; title: string }>> = {
  commission: { prefix: 'commission:', title: 'مراجعة خاصة بالمكتب' },
  collect: { prefix: 'commission:', title: 'مراجعة خاصة بالمكتب' },
  relist: { prefix: 'relist:', title: 'التحقق لإعادة العقار' },
  refund: { prefix: 'refund:', title: 'التحقق لتسجيل إرجاع مبلغ' },
  correction: { prefix: 'receipt-correction:', title: 'التحقق لتصحيح الدفعة' },
};

interface Answered {
  key: string;
  query: Json;
  page: FinancePage;
}

function stateTag(deal: FinanceDeal): string {
  if (deal.cancelled === true) return 'صفقة ملغاة';
  if (deal.returned === true) return 'أعيد للمعروض — الصفقة محفوظة';
  return { rent: 'مؤجر', sale: 'مباع', swap: 'تم البدل', mortgage: 'مرهون' }[deal.type ?? 'sale'] ?? 'مباع';
}

// The rent period line, its dates kept together left to right.
function RentPeriod({ deal }: { deal: FinanceDeal }) {
  const period = deal.start ? rentPeriodText(deal.start, deal.months ?? 0, deal.returnedOn, effectiveFeeRule(deal)) : null;
  if (!period)
    return (
      <small className="rental-period">
        بداية السعي: <LtrText>{formatDate(deal.start ?? '')}</LtrText>
        {deal.returnedOn && (
          <>
            {' · حتى الإعادة: '}
            <LtrText>{formatDate(deal.returnedOn)}</LtrText>
          </>
        )}
      </small>
    );
  const parts = period.text.split(/(\d{1,2}\/\d{1,2}\/\d{4})/);
  return (
    <small className="rental-period">
      {parts.map((part, i) =>
        i % 2 === 1 ? (
          <bdi dir="ltr" className="date-run" key={i}>
            {part}
          </bdi>
        ) : (
          part
        ),
      )}
      {period.short && <span className="rental-period-note">{period.short}</span>}
    </small>
  );
}

export default function Finance({ notify, onOpenProperties, focusPropertyId = null, onPropertyChanged, onEditProperty }: FinanceProps) {
  const now = today();
  const [summary, setSummary] = useState<'month' | 'year'>('month');
  const [year, setYear] = useState(now.slice(0, 4));
  const [month, setMonth] = useState(now.slice(5, 7));
  const [chartMode, setChartMode] = useState<'months' | 'years'>('months');
  const [chartYear, setChartYear] = useState(now.slice(0, 4));
  const [searchText, setSearchText] = useState('');
  const [search, setSearch] = useState('');
  const [due, setDue] = useState('');
  const [type, setType] = useState('');
  const [page, setPage] = useState(1);
  const [answered, setAnswered] = useState<Answered | null>(null);
  const [loadError, setLoadError] = useState('');
  const [spinner, setSpinner] = useState(true);
  const [reloads, setReloads] = useState(0);
  const [cache, setCache] = useState<Record<string, FinanceDeal>>({});
  const [action, setAction] = useState<Action | null>(null);
  const [dialogError, setDialogError] = useState('');
  const [busy, setBusy] = useState(false);
  const [askingPrice, setAskingPrice] = useState<string | null>(null);
  const [prints, setPrints] = useState<{ key: number; deal: PrintDeal; receiptId: string }[]>([]);
  const [reopen, setReopen] = useState<{ request: ClientRequest; twin: ClientRequest | undefined } | null>(null);
  const sequence = useRef(0);
  const handledFocus = useRef<string | null>(null);
  const adopted = useRef<string | null>(null);
  const printKey = useRef(0);

  const query = useMemo(
    () => ({
      search,
      due,
      type,
      page,
      size: PAGE_SIZE,
      today: now,
      period: summary === 'month' ? `${year}-${month}` : year,
      chart: chartMode,
      year: chartMode === 'months' ? chartYear : year,
    }),
    [search, due, type, page, now, summary, year, month, chartMode, chartYear],
  );
  const key = JSON.stringify(query);

  // The search is sent 300 ms after the last key, from page 1.
  useEffect(() => {
    if (searchText === search) return;
    const timer = setTimeout(() => {
      setSearch(searchText);
      setPage(1);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText, search]);

  useEffect(() => {
    // The clamped page adopted from an answer is already answered.
    if (adopted.current === `${key}|${reloads}` && focusPropertyId === handledFocus.current) return;
    adopted.current = null;
    const number = ++sequence.current;
    const focusProperty = focusPropertyId !== null && focusPropertyId !== handledFocus.current ? focusPropertyId : null;
    backend.financePage({ ...query, focusProperty }).then(
      (answer) => {
        if (number !== sequence.current) return;
        const answeredQuery = { ...query, page: Number(answer.page ?? query.page) };
        const answeredKey = JSON.stringify(answeredQuery);
        // Rendered at once: a scheduled render would let the browser paint the stale
        // list once more before the answer.
        flushSync(() => {
          setAnswered({ key: answeredKey, query: answeredQuery, page: answer });
          setLoadError('');
          setSpinner(false);
          if (answeredQuery.page !== query.page) {
            adopted.current = `${answeredKey}|${reloads}`;
            setPage(answeredQuery.page);
          }
          if (focusProperty !== null) {
            handledFocus.current = focusProperty;
            const focus = answer.focus as FinanceDeal | null;
            if (focus && focus.commissionPending === true) {
              setAction({ kind: 'commission', dealId: focus.id, granted: false, handed: focus });
            }
          }
        });
      },
      (failure) => {
        if (number !== sequence.current) return;
        setLoadError(errorText(failure));
        setSpinner(false);
      },
    );
    // reloads asks for the same query again after a write
  }, [key, focusPropertyId, reloads]); // eslint-disable-line react-hooks/exhaustive-deps

  const data = answered?.page ?? null;
  const rows = useMemo(() => ((data?.rows as FinanceDeal[] | undefined) ?? []), [data]);
  const stale = answered !== null && answered.key !== key;
  const usd = data?.usd as (Json & { collected?: bigint; refunded?: bigint; remaining?: bigint; refundDue?: bigint; values?: bigint[] }) | undefined;
  const counts = (data?.dueCounts ?? {}) as Record<DueState, number>;
  const filtered = search !== '' || due !== '' || type !== '';
  const anyUsd = usd !== undefined;

  const dealOf = (id: string, handed?: FinanceDeal): FinanceDeal | null =>
    freshest(handed, rows.find((r) => r.id === id), cache[id]);

  const reload = (withSpinner: boolean) => {
    if (withSpinner) setSpinner(true);
    setReloads((n) => n + 1);
  };
  const written = (dealId: string, text: string) => {
    setCache((c) => {
      const { [dealId]: _, ...rest } = c;
      return rest;
    });
    reload(true);
    notify(text);
  };
  const failed = (dealId: string) => {
    reload(false);
    backend.deal(dealId).then(
      (fresh) => setCache((c) => ({ ...c, [dealId]: fresh as FinanceDeal })),
      () => undefined,
    );
  };

  const open = (kind: ActionKind, deal: FinanceDeal, receiptId?: string) => {
    setDialogError('');
    setBusy(false);
    if (kind === 'relist') {
      setAskingPrice(null);
      if (deal.propertyId)
        backend.editor(deal.propertyId).then(
          (answer) => setAskingPrice(String((answer.property as unknown as { offer?: { askingPrice?: string } }).offer?.askingPrice ?? '') || null),
          () => undefined,
        );
    }
    setAction({ kind, dealId: deal.id, receiptId, granted: kind === 'payments' });
  };
  const close = (saved: boolean) => {
    if (action) {
      const grant = GRANTS[action.kind];
      const revokeAlways = action.kind === 'commission' || action.kind === 'collect' || action.kind === 'correction';
      if (grant && (revokeAlways || !saved)) backend.revoke(grant.prefix + action.dealId);
    }
    setAction(null);
  };

  // One write of a dialog: busy while it runs, the refusal shown in the dialog.
  const write = async (deal: FinanceDeal, run: () => Promise<void>, done: () => void) => {
    if (busy) return;
    setBusy(true);
    setDialogError('');
    try {
      await run();
      setBusy(false);
      done();
    } catch (failure) {
      setBusy(false);
      setDialogError(errorText(failure));
      failed(deal.id);
    }
  };

  const relisted = async (deal: FinanceDeal, choice: RelistChoice) => {
    close(true);
    written(deal.id, choice.kind === 'cancelled' ? 'أُلغيت الصفقة وأُعيد العقار؛ حُفظت حركة الأموال للمراجعة.' : 'أُعيد العقار للمعروض وحُفظت معاملته السابقة.');
    if (deal.propertyId) onPropertyChanged?.(deal.propertyId);
    if (choice.thenEdit && deal.propertyId) {
      onEditProperty?.(deal.propertyId);
      return;
    }
    try {
      const requests = (await backend.clients()) as unknown as ClientRequest[];
      const probe: ClientRequest = { id: '', phone: deal.phone ?? '', type: deal.type ?? '', propertyType: '', max: '', active: true };
      const ended = endedTwin(probe, requests);
      if (ended) setReopen({ request: ended, twin: activeTwin(ended, requests) });
    } catch {
      // the offer to reopen is a convenience; the relist itself is done
    }
  };

  const merge = (receiptId: string, marks: Record<string, unknown>) => {
    const withMarks = (deal: FinanceDeal): FinanceDeal => ({
      ...deal,
      receipts: (deal.receipts ?? []).map((r) =>
        r.id === receiptId ? { ...r, prints: marks.prints, printedAt: marks.printedAt, lastPrintedAt: marks.lastPrintedAt } : r,
      ),
    });
    setAnswered((a) => (a ? { ...a, page: { ...a.page, rows: ((a.page.rows as FinanceDeal[]) ?? []).map((d) => (d.receipts?.some((r) => r.id === receiptId) ? withMarks(d) : d)) } } : a));
    setCache((c) => Object.fromEntries(Object.entries(c).map(([id, d]) => [id, d.receipts?.some((r) => r.id === receiptId) ? withMarks(d) : d])));
  };

  // One handler for the rows' buttons for the page's life, reading the latest state, so
  // that a row renders again only when its deal changes (not on every key or load).
  const rowAction = useRef<(row: FinanceDeal, kind: ActionKind) => void>(() => undefined);
  useLayoutEffect(() => {
    rowAction.current = (row, kind) => open(kind, dealOf(row.id) ?? row);
  });
  const onRowAction = useCallback((row: FinanceDeal, kind: ActionKind) => rowAction.current(row, kind), []);

  const current = action ? dealOf(action.dealId, action.handed) : null;
  const grant = action && !action.granted ? GRANTS[action.kind] : undefined;

  const renderDialog = () => {
    if (!action || !current) return null;
    if (grant)
      return (
        <SectionAuthorization
          scope={grant.prefix + action.dealId}
          title={grant.title}
          onSuccess={() => setAction((a) => (a ? { ...a, granted: true } : a))}
          onClose={() => setAction(null)}
        />
      );
    const deal = current;
    switch (action.kind) {
      case 'commission':
      case 'collect':
        return (
          <CommissionDialog
            deal={deal}
            collectAll={action.kind === 'collect'}
            onClose={() => close(false)}
            onSaved={() => {
              close(true);
              written(deal.id, 'تم حفظ سعي المكتب.');
            }}
            onFailed={() => failed(deal.id)}
          />
        );
      case 'correction':
        return (
          <ReceiptCorrectionDialog
            deal={deal}
            receiptId={action.receiptId ?? ''}
            onClose={() => close(false)}
            onSaved={() => {
              close(true);
              written(deal.id, 'تم تصحيح الدفعة وحفظ قيمتها السابقة.');
            }}
            onFailed={() => failed(deal.id)}
          />
        );
      case 'payments':
        return (
          <PaymentsDialog
            deal={deal}
            error={dialogError}
            busy={busy}
            onClose={() => close(false)}
            onPrint={(receiptId) => setPrints((p) => [...p, { key: ++printKey.current, deal: deal as unknown as PrintDeal, receiptId }])}
            onCorrect={(receiptId) => open('correction', deal, receiptId)}
            onSave={(amount, dateText) => {
              let date: string;
              try {
                date = parseReceiptDate(dateText);
              } catch (failure) {
                setDialogError(errorText(failure));
                return;
              }
              void write(
                deal,
                () => backend.receipt(deal.id, amount, deal.version ?? 0, date),
                () => {
                  close(true);
                  written(deal.id, 'تم تسجيل الدفعة.');
                },
              );
            }}
          />
        );
      case 'refund':
        return (
          <RefundDialog
            deal={deal}
            error={dialogError}
            busy={busy}
            onClose={() => close(false)}
            onSave={(amount, reason) =>
              void write(
                deal,
                () => backend.refund(deal.id, amount, reason, deal.version ?? 0),
                () => {
                  close(true);
                  written(deal.id, 'تم تسجيل المبلغ المردود وحفظ أثره.');
                },
              )
            }
          />
        );
      case 'relist':
        return (
          <RelistDialog
            deal={deal}
            askingPrice={askingPrice}
            canEdit={onEditProperty !== undefined}
            error={dialogError}
            busy={busy}
            onClose={() => close(false)}
            onSave={(choice) =>
              void write(
                deal,
                () => backend.relist(deal.id, choice.reason, choice.date, { kind: choice.kind, disposition: choice.disposition, expectedVersion: deal.version ?? 0 }),
                () => void relisted(deal, choice),
              )
            }
          />
        );
    }
  };

  const years = ((data?.years as string[] | undefined) ?? []).length > 0 ? (data!.years as string[]) : [now.slice(0, 4)];
  const yearOptions = years.map((y) => [y, y] as const);
  const monthOptions = monthNames.map((name, i) => [String(i + 1).padStart(2, '0'), name] as const);
  const firstAnswered = data !== null;
  const periodAnswered = firstAnswered && answered!.query.period === query.period;
  const chartAnswered = firstAnswered && answered!.query.chart === query.chart && (query.chart === 'years' || answered!.query.year === query.year);
  const loadingFigure = (
    <span aria-hidden="false">
      <span aria-hidden="true">…</span>
      <span className="visually-hidden">{LOADING_TEXT}</span>
    </span>
  );
  const statGroup = (sums: { collected?: bigint; remaining?: bigint; refundDue?: bigint } | undefined, unit: string, title: string | null) => (
    <div className={title ? 'finance-stats currency-stats' : 'finance-stats'} key={unit}>
      {title && <h3 className="currency-stats-title">{title}</h3>}
      {(
        [
          ['صافي المقبوض خلال الفترة', sums?.collected, periodAnswered],
          ['إجمالي المتبقي للمكتب', sums?.remaining, firstAnswered],
          ['مبالغ واجبة الإرجاع', sums?.refundDue, firstAnswered],
        ] as const
      ).map(([label, value, ready]) => (
        <div className="stat" key={label}>
          <span>{label}</span>
          <strong>{ready && value !== undefined ? <Amount value={value} unit={unit} /> : loadingFigure}</strong>
        </div>
      ))}
    </div>
  );

  const pending = counts.pending ?? 0;
  const ending = Number(data?.endingLeases ?? 0);
  const total = Number(data?.total ?? 0);
  const found = Number(data?.found ?? 0);
  const moneyHead = anyUsd ? '' : ' (د.ع)';
  const toList = () => focusLater(`#${LIST_HEADING}`);

  return (
    <>
      <PageTitle title="السعي والمقبوضات" description="سعي المكتب المتفق عليه، وما قُبض منه، والمتبقي." />
      {pending > 0 && (
        <div className="note-banner finance-todo">
          <p>{countPhrase(pending, transactionForms)} بانتظار ضبط السعي؛ إجمالي السعي والمتبقي لا يشملها حتى إكمال بياناتها.</p>
          <Button
            tone="compact"
            onClick={() => {
              setDue('pending');
              setPage(1);
              toList();
            }}
          >
            عرض المعاملات ({pending})
          </Button>
        </div>
      )}
      {ending > 0 && (
        <div className="note-banner lease-reminder">
          <p>
            إيجارات تنتهي خلال {countPhrase(30, dayForms)} أو انتهت: {ending}. أعِد العقار للمعروض عند الإخلاء.
          </p>
          <Button
            tone="compact"
            onClick={() => {
              setType('rent');
              setPage(1);
              toList();
            }}
          >
            عرض الإيجارات
          </Button>
        </div>
      )}
      <div className="toolbar">
        <SelectField label="ملخص المقبوض" value={summary} empty="" options={[['month', 'خلال شهر'], ['year', 'خلال سنة']]} onChange={(v) => setSummary(v as 'month' | 'year')} />
        <SelectField label="السنة المالية" value={year} empty="" options={yearOptions} onChange={setYear} />
        {summary === 'month' && <SelectField label="الشهر" value={month} empty="" options={monthOptions} onChange={setMonth} />}
      </div>
      {statGroup(data ?? undefined, 'د.ع', anyUsd ? 'بالدينار' : null)}
      {anyUsd && statGroup(usd, '$', 'بالدولار')}
      <p className="finance-note">
        المردود فعلياً خلال الفترة: {periodAnswered && data?.refunded !== undefined ? <Amount value={data.refunded} /> : loadingFigure}
        {anyUsd && (
          <>
            {' و'}
            {periodAnswered && usd?.refunded !== undefined ? <Amount value={usd.refunded} unit="$" /> : loadingFigure}
          </>
        )}
        . المتبقي وواجب الإرجاع يشملان جميع الفترات؛ صافي المقبوض ليس قيمة العقارات ولا ربحاً محاسبياً.
      </p>
      <details className="finance-chart">
        <summary>عرض حركة المقبوض والرسم الشهري والسنوي</summary>
        <section className="panel" aria-label="حركة المكتب">
          <h2>حركة المكتب</h2>
          <div className="chart-options">
            <SelectField label="عرض حسب" value={chartMode} empty="" options={[['months', 'الأشهر'], ['years', 'السنوات']]} onChange={(v) => setChartMode(v as 'months' | 'years')} />
            {chartMode === 'months' && <SelectField label="السنة" value={chartYear} empty="" options={yearOptions} onChange={setChartYear} />}
          </div>
          {chartAnswered ? (
            <FinanceChart
              mode={answered!.query.chart as 'months' | 'years'}
              buckets={(data!.buckets as string[]) ?? []}
              values={data!.values ?? []}
              usd={usd?.values}
            />
          ) : (
            <Loading />
          )}
        </section>
      </details>
      <h2 className="finance-list-title" id={LIST_HEADING} tabIndex={-1}>
        العقارات المنجزة ومستحقات المكتب
      </h2>
      <div className="finance-quick-filters">
        <Button tone={due === '' ? 'primary' : 'ghost'} aria-pressed={due === ''} onClick={() => (setDue(''), setPage(1))}>
          الكل ({total})
        </Button>
        {DUE_ORDER.filter((s) => s !== 'settled' || (counts.settled ?? 0) > 0 || due === 'settled').map((s) => (
          <Button key={s} tone={due === s ? 'primary' : 'ghost'} aria-pressed={due === s} onClick={() => (setDue(s), setPage(1))}>
            {dueStateLabels[s]} ({counts[s] ?? 0})
          </Button>
        ))}
      </div>
      <div className="toolbar">
        <SearchBox value={searchText} onChange={setSearchText} label="ابحث بالعقار أو اسم الطرف أو رقمه" />
        <SelectField label="تصفية حسب المعاملة" value={type} empty="جميع المعاملات" options={transactionTypeLabels} onChange={(v) => (setType(v), setPage(1))} />
        <SelectField
          label="حالة المستحقات"
          value={due}
          empty="جميع المستحقات"
          options={DUE_ORDER.map((s) => [s, `${dueStateLabels[s]} (${counts[s] ?? 0})`] as const)}
          onChange={(v) => (setDue(v), setPage(1))}
        />
      </div>
      <p className="finance-note">حالة المستحقات حسب إجمالي السعي المتفق عليه، وقد يشمل أشهراً قادمة. الرسم والإجماليات لجميع المعاملات.</p>
      {loadError && (
        <Alert>
          {loadError}{' '}
          <Button tone="compact" onClick={() => reload(true)}>
            إعادة المحاولة
          </Button>
        </Alert>
      )}
      {spinner || !firstAnswered ? (
        !loadError && <Loading />
      ) : rows.length === 0 ? (
        filtered ? (
          <EmptyState title="لا توجد معاملات بهذه التصفية" detail="غيّر البحث أو التصفية لعرض بقية المعاملات." />
        ) : (
          <EmptyState
            title="لا توجد معاملات مسجلة بعد"
            detail="عند إغلاق صفقة عقار، تظهر هنا مع سعي المكتب ودفعاته."
            action={<Button onClick={onOpenProperties}>الذهاب إلى العقارات</Button>}
          />
        )
      ) : (
        <div className="table-wrap" role="region" aria-label="قائمة مستحقات المكتب القابلة للتمرير" tabIndex={0} aria-busy={stale || undefined} inert={stale || undefined}>
          <table className="table finance-table">
            <caption className="visually-hidden">مستحقات المكتب</caption>
            <thead>
              <tr>
                <th scope="col">المعاملة والعقار</th>
                <th scope="col">الطرف</th>
                <th scope="col">نسبة المكتب ومستحقه{moneyHead}</th>
                <th scope="col">ما استلمه المكتب والمتبقي{moneyHead}</th>
                <th scope="col">حالة الصفقة والمستحقات</th>
                <th scope="col">الإجراء</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <FinanceRow key={row.id} deal={row} onAction={onRowAction} />
              ))}
            </tbody>
          </table>
        </div>
      )}
      {firstAnswered && <Pager page={page} total={found} size={PAGE_SIZE} onChange={setPage} />}
      <LiveStatus text={filtered && firstAnswered && !stale ? (found > 0 ? `النتائج: ${countPhrase(found, transactionForms)}` : 'لا توجد نتائج') : ''} />
      {current ? <CurrencyScope currency={dealCurrency(current)}>{renderDialog()}</CurrencyScope> : null}
      {reopen && (
        <ReopenDialog
          request={reopen.request}
          openTwin={reopen.twin}
          onClose={() => setReopen(null)}
          onReopen={async () => {
            await backend.saveClient({ ...(reopen.request as unknown as Json), active: true });
            notify(`أُعيد فتح طلب ${reopen.request.name ?? ''}.`);
            setReopen(null);
          }}
        />
      )}
      {prints.map((p) => (
        <ReceiptPrint
          key={p.key}
          deal={p.deal}
          receiptId={p.receiptId}
          onDone={() => setPrints((list) => list.filter((x) => x.key !== p.key))}
          onPrinted={merge}
          onNotRecorded={notify}
        />
      ))}
    </>
  );
}

// Memoised: the list's rows keep their deal objects until the next answer.
const FinanceRow = memo(function FinanceRow({ deal, onAction: act }: { deal: FinanceDeal; onAction: (deal: FinanceDeal, kind: ActionKind) => void }) {
  const onAction = (kind: ActionKind) => act(deal, kind);
  const pending = deal.commissionPending === true;
  const cancelled = deal.cancelled === true;
  const totals = dealTotals(deal);
  const state = dueState(deal);
  const described = { 'aria-description': deal.title } as Record<string, string | undefined>;
  const rule = effectiveFeeRule(deal);
  return (
    <CurrencyScope currency={dealCurrency(deal)}>
      <tr>
        <th scope="row">
          <strong>{deal.title}</strong>
          <small>
            {transactionTypeLabels[deal.type as keyof typeof transactionTypeLabels]} · <LtrText>{formatDate(deal.date)}</LtrText>
            {deal.type === 'mortgage' && deal.mortgageYears ? ` · ${countPhrase(deal.mortgageYears, yearForms)}` : ''}
          </small>
          {dealCurrency(deal) === 'USD' && <span className="tag currency-tag">بالدولار</span>}
          {deal.type === 'swap' && (
            <details>
              <summary>اتفاق البدل</summary>
              <p>{swapTermsText(deal.swap as SwapTerms | null, dealCurrency(deal) === 'USD' ? '$' : 'د.ع')}</p>
              <p>الفارق بين الطرفين مستقل عن مستحقات المكتب.</p>
            </details>
          )}
          {deal.counterpart && (
            <details>
              <summary>{deal.swapPair ? 'العقار المقابل · صفقة ثانية' : 'العقار المقابل'}</summary>
              <p>
                {deal.swapPair
                  ? 'أُغلق مع هذه الصفقة، وله صفقة وسعي منفصلان في هذه القائمة.'
                  : 'مرجع محفوظ وقت الإغلاق؛ حسابات هذه الصفقة تخص العقار الأساسي فقط.'}
              </p>
              <p>{deal.counterpart.title}</p>
            </details>
          )}
        </th>
        <td>
          {deal.buyer}
          <small>
            <LtrText>{deal.phone}</LtrText>
          </small>
        </td>
        <td>
          {pending ? (
            'بانتظار ضبط السعي'
          ) : (
            <>
              <Amount value={deal.fee} />
              {deal.rate && (
                <small>
                  نسبة المكتب: <LtrText>{deal.rate}</LtrText>%
                </small>
              )}
              {deal.type === 'rent' && deal.monthly && (
                <small>
                  <CommissionAmount monthly={deal.monthly} rule={rule} /> شهرياً · {countPhrase(deal.months ?? 0, monthForms)}
                </small>
              )}
              {deal.type === 'rent' && <RentPeriod deal={deal} />}
              {cancelled && <small>المبلغ بعد إلغاء الصفقة؛ النسبة السابقة للمرجع فقط.</small>}
            </>
          )}
        </td>
        <td>
          <Amount value={totals.net} />
          {!pending && totals.remaining > 0n && (
            <small>
              المتبقي: <Amount value={totals.remaining} />
            </small>
          )}
          {totals.refunded > 0n && (
            <small>
              أُرجع <Amount value={totals.refunded} /> من المقبوض الأصلي <Amount value={totals.received} />
            </small>
          )}
        </td>
        <td>
          <span className="tag">{stateTag(deal)}</span>
          {!pending && <small>المستحقات: {dueStateLabels[state]}</small>}
          {totals.refundDue > 0n && (
            <small>
              واجب الإرجاع: <Amount value={totals.refundDue} />
            </small>
          )}
          {cancelled && (
            <small>{deal.cancellationDisposition === 'keep' ? 'السعي المقبوض محفوظ للمكتب؛ أُلغي غير المقبوض.' : 'أُلغي السعي؛ راجع المبالغ المردودة وواجب الإرجاع.'}</small>
          )}
          {deal.returnReason && (
            <details>
              <summary>سبب الإعادة</summary>
              <p>
                {deal.returnReason} · <LtrText>{formatDate(deal.returnedOn ?? '')}</LtrText>
              </p>
            </details>
          )}
        </td>
        <td className="actions">
          {!cancelled && (
            <Button tone="compact" {...described} onClick={() => onAction('commission')}>
              {pending ? 'ضبط السعي' : 'تعديل السعي'}
            </Button>
          )}
          {pending && commissionReady(deal) && (
            <Button tone="compact" {...described} onClick={() => onAction('collect')}>
              تسجيل قبض كامل السعي
            </Button>
          )}
          {pending && !cancelled && !commissionReady(deal) && <small>{NO_AGREEMENT_HINT}</small>}
          {!pending && (
            <Button tone="compact" {...described} onClick={() => onAction('payments')}>
              الدفعات
            </Button>
          )}
          {deal.returned !== true && (
            <Button tone="compact" {...described} onClick={() => onAction('relist')}>
              إعادة للمعروض
            </Button>
          )}
          {totals.refundDue > 0n && (
            <Button tone="compact" {...described} onClick={() => onAction('refund')}>
              تسجيل إرجاع مبلغ
            </Button>
          )}
        </td>
      </tr>
    </CurrencyScope>
  );
});
