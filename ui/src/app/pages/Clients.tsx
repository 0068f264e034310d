// The client requests page: the list the core pages, with per-row match counts taken
// from the listings the workspace holds, the request form, the matches dialog with
// its WhatsApp message, ending and reopening requests, and follow-up reminders.

import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { BellRing, Pencil } from 'lucide-react';
import {
  alternativeForms,
  countPhrase,
  matchingPropertyForms,
  requestForms,
  today as pageToday,
} from '../../lib';
import type { MatchProperty } from '../../lib';
import { backend } from '../../lib/backend';
import {
  Alert,
  Button,
  Dialog,
  EmptyState,
  LiveStatus,
  Loading,
  PageTitle,
  Pager,
  SearchBox,
  SelectField,
  announceRemindersChanged,
  errorText,
  onRemindersChanged,
} from '../../controls';
import { LtrText } from '../../controls/Amount';
import type { DirectoryProperty } from '../directory/directoryView';
import type { Notify } from '../workspace/toast';
import { budgetLines, formCopy, matchBannerText, newClientDraft, wantedLines, type ClientRecord } from './clients/clientRequest';
import { MatchesDialog } from './clients/MatchesDialog';
import { ReminderDialog, dueText, type Reminder } from './clients/ReminderDialog';
import { RequestForm } from './clients/RequestForm';
import { NO_MATCHES, listingBuckets, rowMatches, type RowMatches } from './clients/rowMatches';
import './clients/clients.css';

export const PAGE_SIZE = 10;
const POINTED_MS = 6000;

type StateFilter = 'all' | 'active' | 'ended';
const stateLabels: [StateFilter, string][] = [
  ['all', 'كل الطلبات'],
  ['active', 'طلبات مفتوحة'],
  ['ended', 'طلبات منتهية'],
];

export interface ClientsProps {
  properties: readonly DirectoryProperty[];
  onPreview: (property: DirectoryProperty) => void;
  notify: Notify;
  startRequest?: boolean;
  onStartHandled?: () => void;
  focusRequest?: { id: string; phone: string } | null;
  onFocusHandled?: () => void;
}

interface PageAnswer {
  key: string;
  rows: ClientRecord[];
  found: number;
  total: number;
  page: number;
  twins: Record<string, ClientRecord>;
}

interface MatchCount {
  properties: readonly DirectoryProperty[];
  count: number;
}

interface Confirming {
  kind: 'end' | 'reopen';
  row: ClientRecord;
  twin?: string;
}

export default function Clients({
  properties,
  onPreview,
  notify,
  startRequest = false,
  onStartHandled,
  focusRequest = null,
  onFocusHandled,
}: ClientsProps) {
  const [search, setSearch] = useState('');
  const deferred = useDeferredValue(search);
  const [filter, setFilter] = useState<StateFilter>('all');
  const [page, setPage] = useState(1);
  const [answer, setAnswer] = useState<PageAnswer | null>(null);
  const [listError, setListError] = useState('');
  const [reloads, setReloads] = useState(0);
  const [count, setCount] = useState<MatchCount | null>(null);
  const [matchError, setMatchError] = useState('');
  const [reminders, setReminders] = useState<{ today: string | null; byClient: Map<string, Reminder> }>({
    today: null,
    byClient: new Map(),
  });
  const [form, setForm] = useState<{ record: ClientRecord; editing: boolean } | null>(null);
  const [matching, setMatching] = useState<ClientRecord | null>(null);
  const [reminding, setReminding] = useState<ClientRecord | null>(null);
  const [confirming, setConfirming] = useState<Confirming | null>(null);
  const [busyRow, setBusyRow] = useState<string | null>(null);
  const [actionError, setActionError] = useState('');
  const [pointed, setPointed] = useState<string | null>(null);
  const [marked, setMarked] = useState<string | null>(null);

  const listSeq = useRef(0);
  const countSeq = useRef(0);
  const reminderSeq = useRef(0);
  const countStale = useRef(true);
  const heldProperties = useRef(properties);
  const busyRef = useRef<string | null>(null);
  const rowRefs = useRef(new Map<string, HTMLTableRowElement>());

  const queryKey = JSON.stringify([deferred, filter, page]);

  // ---- loading ------------------------------------------------------------------

  const loadCount = useCallback((query: Record<string, unknown>, listings: readonly DirectoryProperty[]) => {
    const n = ++countSeq.current;
    backend.clientsPage({ ...query, matches: true }).then(
      (reply) => {
        if (n !== countSeq.current) return;
        const error = reply.matchError;
        countStale.current = false;
        if (error === null || error === undefined) {
          setCount({ properties: listings, count: typeof reply.matched === 'number' ? reply.matched : 0 });
          setMatchError('');
        } else {
          setMatchError(errorText({ message: String(error) }));
        }
      },
      // Stays stale: asked again after the next list load.
      () => undefined,
    );
  }, []);

  useEffect(() => {
    if (heldProperties.current !== properties) {
      heldProperties.current = properties;
      countStale.current = true;
    }
    const [s, state, p] = JSON.parse(queryKey) as [string, StateFilter, number];
    const query = { search: s, state, page: p, size: PAGE_SIZE };
    const n = ++listSeq.current;
    if (countStale.current) {
      countSeq.current += 1; // an answer still on its way is for older data
      setCount(null);
    }
    backend.clientsPage({ ...query, matches: false }).then(
      (reply) => {
        if (n !== listSeq.current) return;
        setAnswer({
          key: queryKey,
          rows: (reply.rows as ClientRecord[]) ?? [],
          found: Number(reply.found ?? 0),
          total: Number(reply.total ?? 0),
          page: Number(reply.page ?? p),
          twins: (reply.twins as Record<string, ClientRecord>) ?? {},
        });
        setListError('');
        if (countStale.current) loadCount(query, properties);
      },
      (failure) => {
        if (n !== listSeq.current) return;
        setListError(errorText(failure));
      },
    );
  }, [queryKey, properties, reloads, loadCount]);

  useEffect(() => {
    const load = () => {
      const n = ++reminderSeq.current;
      backend.reminders().then(
        (reply) => {
          if (n !== reminderSeq.current) return;
          const list = Array.isArray(reply.reminders) ? (reply.reminders as Reminder[]) : [];
          setReminders({
            today: typeof reply.today === 'string' ? reply.today : null,
            byClient: new Map(list.map((r) => [r.clientId, r])),
          });
        },
        () => undefined,
      );
    };
    load();
    return onRemindersChanged(load);
  }, []);

  const reload = () => setReloads((n) => n + 1);
  const retry = () => {
    setAnswer(null);
    setListError('');
    reload();
  };

  // The saved record in place of its row at once; the count is stale and the list reloads.
  const tookSaved = (saved: ClientRecord) => {
    setAnswer((held) => held && { ...held, rows: held.rows.map((r) => (r.id === saved.id ? saved : r)) });
    countStale.current = true;
    reload();
  };

  // ---- matching -------------------------------------------------------------------

  const listings = properties as unknown as MatchProperty[];
  const buckets = listingBuckets(listings);
  const rows = useMemo(() => answer?.rows ?? [], [answer]);
  // Kept across showings and page turns: only requests not counted before cost anything.
  const matches = useMemo(() => {
    const out = new Map<string, RowMatches>();
    for (const row of rows) out.set(row.id, rowMatches(row, listings, backend.matchClient));
    return out;
  }, [rows, listings]);

  // ---- requests from the workspace --------------------------------------------------

  const openNew = useCallback(() => setForm({ record: newClientDraft(), editing: false }), []);

  useEffect(() => {
    if (!startRequest) return;
    openNew();
    onStartHandled?.();
  }, [startRequest, openNew, onStartHandled]);

  useEffect(() => {
    if (!focusRequest) return;
    setSearch(focusRequest.phone);
    setFilter('all');
    setPage(1);
    setPointed(focusRequest.id);
    onFocusHandled?.();
  }, [focusRequest, onFocusHandled]);

  const stale = answer !== null && answer.key !== queryKey;
  const settled = answer !== null && !stale && deferred === search;

  useEffect(() => {
    if (!pointed || !settled || !answer.rows.some((r) => r.id === pointed)) return;
    const row = rowRefs.current.get(pointed);
    row?.scrollIntoView?.({ block: 'center', behavior: 'instant' as ScrollBehavior });
    row?.querySelector<HTMLButtonElement>('[data-reminder-button]')?.focus();
    setMarked(pointed);
    setPointed(null);
    const timer = window.setTimeout(() => setMarked(null), POINTED_MS);
    return () => window.clearTimeout(timer);
  }, [pointed, settled, answer]);

  // ---- ending and reopening ---------------------------------------------------------

  const flip = async (row: ClientRecord, ending: boolean) => {
    if (busyRef.current !== null) return;
    busyRef.current = row.id;
    setBusyRow(row.id);
    setActionError('');
    try {
      const answered = await backend.saveClient({ ...row, active: !ending } as unknown as Record<string, unknown>);
      const saved = (answered ?? { ...row, active: !ending }) as unknown as ClientRecord;
      tookSaved(saved);
      if (ending && reminders.byClient.has(row.id)) announceRemindersChanged();
      if (ending) {
        notify('تم إنهاء الطلب.', { label: 'تراجع', undo: true, run: () => void flip(saved, false) });
      } else notify('أُعيد فتح الطلب.');
    } catch (failure) {
      setActionError(errorText(failure));
    } finally {
      busyRef.current = null;
      setBusyRow(null);
      setConfirming(null);
    }
  };

  const askReopen = (row: ClientRecord) => {
    if (busyRef.current !== null) return;
    const twin = answer?.twins[row.id];
    if (twin) setConfirming({ kind: 'reopen', row, twin: twin.name });
    else void flip(row, false);
  };

  // ---- the view -------------------------------------------------------------------

  const pageDate = reminders.today ?? pageToday();
  const searching = deferred.trim() !== '';
  const inForce = searching || filter !== 'all';
  const noRequests = answer !== null && answer.total === 0;
  const shownCount = count && count.properties === properties && count.count > 0 ? count.count : 0;

  const changeSearch = (text: string) => {
    setSearch(text);
    setPage(1);
  };
  const changeFilter = (value: string) => {
    setFilter(value as StateFilter);
    setPage(1);
  };

  const matchCell = (row: ClientRecord) => {
    const m = matches.get(row.id) ?? NO_MATCHES;
    if (!row.active) return <span className="match-status neutral-status">طلب منتهٍ</span>;
    if (m.count === 0 && m.alternatives === 0) return <span className="match-status neutral-status">بانتظار عرض مناسب</span>;
    return (
      <div className="match-cell">
        {m.count > 0 && (
          <Button
            className="match-status"
            aria-label={`${countPhrase(m.count, matchingPropertyForms)}، لطلب ${row.name}`}
            onClick={() => (m.only ? onPreview(m.only as unknown as DirectoryProperty) : setMatching(row))}
          >
            {countPhrase(m.count, matchingPropertyForms)}
          </Button>
        )}
        {m.alternatives > 0 && (
          <Button className="match-status" onClick={() => setMatching(row)}>
            {countPhrase(m.alternatives, alternativeForms)} بمدة تسديد مختلفة
          </Button>
        )}
      </div>
    );
  };

  const clientCell = (row: ClientRecord) => {
    const reminder = row.active ? reminders.byClient.get(row.id) : undefined;
    return (
      <th scope="row">
        <strong>{row.name}</strong>
        <small>
          <LtrText>{row.phone}</LtrText>
        </small>
        {row.notes && (
          <small className="request-note" title={row.notes}>
            <span className="visually-hidden">ملاحظة داخلية: </span>
            {row.notes}
          </small>
        )}
        {reminder && (
          <span className={reminder.due ? 'reminder-chip due' : 'reminder-chip'} title={reminder.note || undefined}>
            <BellRing size={12} aria-hidden="true" />
            تذكير {dueText(reminder.dueOn, pageDate)}
          </span>
        )}
      </th>
    );
  };

  const table = () => {
    if (!answer) return null;
    if (answer.total === 0) {
      const listed = properties.some((p) => p.state.kind === 'listed');
      return (
        <EmptyState
          title="سجّل أول طلب زبون"
          detail={
            listed
              ? 'اكتب ما يطلبه الزبون وميزانيته مرة واحدة، ويعرض البرنامج العقارات المطابقة من معروضاتك، الآن وكلما أضفت عقاراً.'
              : 'اكتب ما يطلبه الزبون وميزانيته مرة واحدة. كلما أضفت عقاراً يناسبه، يظهر بجانب طلبه.'
          }
          action={
            <Button tone="primary" onClick={openNew}>
              تسجيل طلب زبون
            </Button>
          }
        />
      );
    }
    if (answer.rows.length === 0) {
      const title = searching
        ? 'لا توجد نتائج'
        : filter === 'ended'
          ? 'لا توجد طلبات منتهية'
          : filter === 'active'
            ? 'لا توجد طلبات مفتوحة'
            : 'لا توجد طلبات زبائن بعد';
      const showAll = filter !== 'all' && !searching;
      return (
        <EmptyState
          title={title}
          detail={searching || filter === 'all' ? 'سجّل طلب الزبون وميزانيته حتى تظهر العقارات المناسبة.' : 'غيّر التصفية لعرض الطلبات الأخرى.'}
          action={
            showAll ? (
              <Button onClick={() => changeFilter('all')}>عرض كل الطلبات</Button>
            ) : (
              <Button tone="primary" onClick={openNew}>
                تسجيل طلب زبون
              </Button>
            )
          }
        />
      );
    }
    return (
      <>
        <div className="table-wrap" inert={stale || undefined} aria-busy={stale || undefined}>
          <table className="table requests-table">
            <caption className="visually-hidden">طلبات الزبائن</caption>
            <thead>
              <tr>
                <th scope="col">الزبون</th>
                <th scope="col">العقار المطلوب</th>
                <th scope="col">الميزانية</th>
                <th scope="col">المطابقة</th>
                <th scope="col">الإجراءات</th>
              </tr>
            </thead>
            <tbody>
              {answer.rows.map((row) => (
                <tr
                  key={row.id}
                  className={marked === row.id ? 'request-pointed' : undefined}
                  aria-busy={busyRow === row.id || undefined}
                  ref={(element) => {
                    if (element) rowRefs.current.set(row.id, element);
                    else rowRefs.current.delete(row.id);
                  }}
                >
                  {clientCell(row)}
                  <td>
                    {wantedLines(row).map((line, i) => (i === 0 ? <strong key={i}>{line}</strong> : <small key={i}>{line}</small>))}
                  </td>
                  <td className="budget">
                    {budgetLines(row).map((line, i) => (i === 0 ? <strong key={i}>{line}</strong> : <small key={i}>{line}</small>))}
                  </td>
                  <td>{matchCell(row)}</td>
                  <td>
                    <div className="table-actions">
                      <Button className="compact" disabled={!row.active} onClick={() => setMatching(row)}>
                        المطابقات
                      </Button>
                      <Button
                        tone="ghost"
                        aria-label={`تعديل طلب ${row.name}`}
                        onClick={() => setForm({ record: formCopy(row), editing: true })}
                      >
                        <Pencil size={16} aria-hidden="true" />
                      </Button>
                      {row.active && (
                        <Button className="compact" data-reminder-button="" disabled={stale} onClick={() => setReminding(row)}>
                          ذكّرني
                        </Button>
                      )}
                      {row.active ? (
                        <Button
                          className="compact"
                          tone="danger"
                          busy={busyRow === row.id}
                          onClick={() => busyRef.current === null && setConfirming({ kind: 'end', row })}
                        >
                          إنهاء الطلب
                        </Button>
                      ) : (
                        <Button className="compact" busy={busyRow === row.id} onClick={() => askReopen(row)}>
                          إعادة فتح
                        </Button>
                      )}
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <Pager page={answer.page} total={answer.found} size={PAGE_SIZE} onChange={setPage} />
      </>
    );
  };

  const body = () => {
    if (listError) {
      return (
        <div className="alert" role="alert">
          {listError}
          <Button className="compact" onClick={retry}>
            إعادة المحاولة
          </Button>
        </div>
      );
    }
    if (!answer) return <Loading />;
    return table();
  };

  return (
    <>
      <PageTitle
        title="طلبات الزبائن والمطابقة"
        description="سجّل المطلوب، وشاهد العقارات المناسبة ضمن المعروضات الحالية."
        action={
          answer && !noRequests ? (
            <Button tone="primary" onClick={openNew}>
              تسجيل طلب زبون
            </Button>
          ) : undefined
        }
      />
      {shownCount > 0 && (
        <div className="match-banner">
          <strong>{matchBannerText(shownCount)}</strong>
          <span>اضغط على حالة المطابقة بجانب الزبون لعرض العقارات، ثم أرسلها له عبر واتساب.</span>
        </div>
      )}
      {answer && !noRequests && (
        <div className="toolbar">
          <SearchBox label="ابحث باسم الزبون أو رقم الهاتف" value={search} onChange={changeSearch} />
          <SelectField label="حالة الطلب" value={filter} onChange={changeFilter} options={stateLabels} empty="" />
        </div>
      )}
      <LiveStatus
        text={answer && inForce ? (answer.found > 0 ? `النتائج: ${countPhrase(answer.found, requestForms)}` : 'لا توجد نتائج') : ''}
      />
      {matchError && <Alert>{matchError}</Alert>}
      {actionError && <Alert>{actionError}</Alert>}
      {body()}
      {form && (
        <RequestForm
          key={form.record.id}
          initial={form.record}
          editing={form.editing}
          onClose={() => setForm(null)}
          onSaved={(saved) => {
            setForm(null);
            tookSaved(saved);
            notify('تم حفظ طلب الزبون.');
          }}
        />
      )}
      {matching && (
        <MatchesDialog
          key={matching.id}
          request={matching}
          buckets={buckets}
          onPreview={(listing) => onPreview(listing as unknown as DirectoryProperty)}
          onClose={() => setMatching(null)}
        />
      )}
      {reminding && (
        <ReminderDialog
          key={reminding.id}
          clientId={reminding.id}
          name={reminding.name}
          reminder={reminders.byClient.get(reminding.id)}
          today={pageDate}
          notify={notify}
          onClose={() => setReminding(null)}
        />
      )}
      {confirming && (
        <Dialog
          title={confirming.kind === 'end' ? 'إنهاء طلب الزبون' : 'إعادة فتح الطلب'}
          busy={busyRow !== null}
          onClose={() => setConfirming(null)}
        >
          <p className="dialog-lead">
            {confirming.kind === 'end'
              ? `ينتهي طلب «${confirming.row.name}» ولا تظهر له عقارات مناسبة بعد الآن. يمكن إعادة فتحه لاحقاً من «طلبات منتهية».`
              : `يوجد طلب مفتوح لهذا الرقم باسم «${confirming.twin ?? ''}». إعادة الفتح تجعل للرقم طلبين مفتوحين تصلهما المطابقات نفسها.`}
          </p>
          <div className="form-actions">
            <Button tone="ghost" data-autofocus="" disabled={busyRow !== null} onClick={() => setConfirming(null)}>
              تراجع
            </Button>
            <Button
              tone={confirming.kind === 'end' ? 'danger' : 'primary'}
              busy={busyRow !== null}
              onClick={() => void flip(confirming.row, confirming.kind === 'end')}
            >
              {confirming.kind === 'end' ? 'إنهاء الطلب' : 'إعادة الفتح'}
            </Button>
          </div>
        </Dialog>
      )}
    </>
  );
}
