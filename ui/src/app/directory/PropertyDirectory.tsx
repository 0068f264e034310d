// The property directory (properties on offer) and the archive: search through the
// core's index with a local fallback, filters, sorting and six cards a page. All rows
// come from the workspace; the page never loads properties itself.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Plus, SlidersHorizontal } from 'lucide-react';
import { backend } from '../../lib/backend';
import { Button, EmptyState, PageTitle, Pager, SearchBox, isolateNumbersIn } from '../../controls';
import {
  PAGE_SIZE,
  activeFilterCount,
  clampPage,
  countsText,
  filtersText,
  orderedView,
  pageSlice,
  sortOrders,
} from './directoryView';
import type { DirectoryProperty, Filters, SortOrder } from './directoryView';
import { FilterDialog } from './FilterDialog';
import { dropLocationCriteria, foldText, prepareSearchable } from '../../lib';
import type { MatchProperty } from '../../lib';
import { mark } from '../../lib/marks';
import { PropertyCard } from './PropertyCard';
import type { CardActions } from './PropertyCard';
import { prepareLatest } from './searchWarmup';

export interface DirectoryView {
  search: string;
  filters: Filters;
  page: number;
  sort: SortOrder;
}

export interface PropertyDirectoryProps extends CardActions {
  rows: DirectoryProperty[];
  savedView?: DirectoryView | null;
  onRemember: (view: DirectoryView) => void;
  archived: boolean;
  onAdd: () => void;
}

const SEARCH_LABEL = 'البحث بنوع العقار أو المعاملة، الحي، المالك أو هاتفه، رقم القطعة، أو المساحة مثل 250 م';
const SEARCH_PLACEHOLDERS = [
  'البحث بالنوع، الحي، المالك، رقم القطعة أو المساحة',
  'البحث بالنوع أو الحي أو المالك',
  'البحث في العقارات',
];

// The backend client's test of a row; filters were checked when applied, so an amount
// that does not read (which makes the test throw) only hides the row.
function matchRow(row: DirectoryProperty, search: string, filters: Filters): boolean {
  try {
    return backend.match(row as unknown as MatchProperty, search, filters);
  } catch {
    return false;
  }
}

function scrollToTop(): void {
  window.scrollTo?.({ top: 0, behavior: 'instant' as ScrollBehavior });
}

// The card actions as functions that keep their identity across renders and call the
// latest ones given, so that a key which leaves a card as it was does not render it again.
function useStableActions(actions: CardActions): CardActions {
  const latest = useRef(actions);
  useLayoutEffect(() => {
    latest.current = actions;
  });
  return useMemo<CardActions>(
    () => ({
      onEdit: (p) => latest.current.onEdit(p),
      onPreview: (p) => latest.current.onPreview(p),
      onArchive: (p) => latest.current.onArchive(p),
      onDeal: (p) => latest.current.onDeal(p),
      onRestore: (p) => latest.current.onRestore(p),
      onDelete: (p) => latest.current.onDelete(p),
    }),
    [],
  );
}

export function PropertyDirectory(props: PropertyDirectoryProps) {
  const { rows, savedView, onRemember, archived, onAdd, ...actions } = props;
  const [search, setSearch] = useState(savedView?.search ?? '');
  const [filters, setFilters] = useState<Filters>(() => dropLocationCriteria(savedView?.filters ?? {}));
  const [page, setPage] = useState(savedView?.page ?? 1);
  const [sort, setSort] = useState<SortOrder>(savedView?.sort ?? 'newest');
  const [server, setServer] = useState<{ query: string; ids: Set<string> } | null>(null);
  const [filtering, setFiltering] = useState(false);
  const searchToken = useRef(0);

  useEffect(() => {
    const token = ++searchToken.current;
    backend.search(search).then(
      (ids) => {
        if (token === searchToken.current) setServer(ids ? { query: search, ids } : null);
      },
      () => {
        if (token === searchToken.current) setServer(null);
      },
    );
  }, [search, rows]);

  // The rows' search texts are made between frames once a list arrives, so that the
  // first search after it only reads them; leaving the page does not stop the walk.
  useEffect(() => prepareLatest(rows, (row) => prepareSearchable(row as unknown as MatchProperty)), [rows]);

  // The order is kept per answer, so a key only filters the rows it already has. The
  // cards follow the key in the same render, not a deferred one: under software
  // painting a frame of the typed text alone costs more than the filter it would put
  // off (a few ms over 10,000 prepared rows), and the cards came a whole paint later.
  const sorted = orderedView(rows, archived, sort);
  const results = useMemo(() => {
    const filtered = activeFilterCount(filters) > 0;
    if (foldText(search) === '' && !filtered) return sorted;
    const useServer = server !== null && server.query === search && server.ids.size > 0;
    if (!useServer) return sorted.filter((r) => matchRow(r, search, filters));
    // Without filters the empty text and no criteria pass every row: the ids decide.
    return filtered ? sorted.filter((r) => server.ids.has(r.id) && matchRow(r, '', filters)) : sorted.filter((r) => server.ids.has(r.id));
  }, [sorted, server, search, filters]);
  const cardActions = useStableActions(actions);
  // The moment a list's cards are in the document, for the window's speed figures.
  useLayoutEffect(() => {
    if (rows.length > 0) mark('quarn:directory-rendered');
  }, [rows]);

  const current = clampPage(page, results.length);
  useEffect(() => {
    onRemember({ search, filters, page: current, sort });
    // onRemember is the workspace's setter of this page's view; its identity does not matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search, filters, current, sort]);

  const filterCount = activeFilterCount(filters);
  const searching = search.trim() !== '' || filterCount > 0;
  const officeEmpty = rows.length === 0;
  const showToolbar = archived || !officeEmpty;

  const clearFilters = () => {
    setFilters({});
    setPage(1);
  };

  const empty = () => {
    if (searching) {
      return (
        <EmptyState
          title="لا توجد نتائج بهذه الشروط"
          detail="جرّب كلمات أخرى أو قلّل معايير التصفية."
          action={
            <Button
              onClick={() => {
                setSearch('');
                clearFilters();
              }}
            >
              مسح البحث والتصفية
            </Button>
          }
        />
      );
    }
    if (archived) return <EmptyState title="الأرشيف فارغ" detail="عند أرشفة عقار، يظهر هنا مع سبب الأرشفة." />;
    const add = (
      <Button tone="primary" onClick={onAdd}>
        <Plus size={16} aria-hidden />
        إضافة عقار
      </Button>
    );
    if (officeEmpty) {
      return (
        <EmptyState
          title="أضف أول عقار لمكتبك"
          detail="اكتب الحي والمساحة والسعر وبيانات المالك، وأضف الصور. يمكن إكمال باقي التفاصيل لاحقاً."
          action={add}
        />
      );
    }
    return (
      <EmptyState
        title="لا توجد عقارات معروضة الآن"
        detail="تجد العقارات المغلقة بصفقة في «السعي والمقبوضات»، والمؤرشفة في «الأرشيف»."
        action={add}
      />
    );
  };

  return (
    <>
      <PageTitle
        title={archived ? 'الأرشيف' : 'دليل العقارات'}
        description={
          archived ? 'العقارات المؤرشفة محفوظة هنا. أعدها للمعروض عند توفرها.' : 'عروض مكتبك المتاحة للزبائن.'
        }
        action={
          !archived && (results.length > 0 || searching) ? (
            <Button tone="primary" onClick={onAdd}>
              <Plus size={16} aria-hidden />
              إضافة عقار
            </Button>
          ) : undefined
        }
      />
      {showToolbar && (
        <div className="toolbar">
          <SearchBox
            value={search}
            onChange={(text: string) => {
              setSearch(text);
              setPage(1);
            }}
            label={SEARCH_LABEL}
            placeholders={SEARCH_PLACEHOLDERS}
          />
          {(results.length > 1 || searching) && (
            <div className="field">
              <label htmlFor="directory-sort">ترتيب العرض</label>
              <select
                id="directory-sort"
                value={sort}
                onChange={(e) => {
                  setSort(e.target.value as SortOrder);
                  setPage(1);
                }}
              >
                {sortOrders.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </div>
          )}
          {(results.length > 0 || searching) && (
            <Button onClick={() => setFiltering(true)}>
              <SlidersHorizontal size={16} aria-hidden />
              تصفية
              {filterCount > 0 && <span className="count">{filterCount}</span>}
            </Button>
          )}
        </div>
      )}
      <div className={showToolbar ? 'list-meta' : 'list-meta visually-hidden'} role="status">
        <span>{isolateNumbersIn(countsText(results.length, searching, archived))}</span>
        {filterCount > 0 && (
          <span className="active-filters">
            <span>{filtersText(filters)}</span>
            <Button className="compact" onClick={clearFilters}>
              مسح التصفية
            </Button>
          </span>
        )}
      </div>
      {results.length ? (
        <div className="property-grid">
          {pageSlice(results, current).map((p) => (
            <PropertyCard
              key={p.id}
              property={p}
              archived={archived}
              image={backend.image(p.id)}
              archiveReason={backend.archiveReason(p.id)}
              {...cardActions}
            />
          ))}
        </div>
      ) : (
        empty()
      )}
      <Pager
        page={current}
        total={results.length}
        size={PAGE_SIZE}
        onChange={(next: number) => {
          setPage(next);
          scrollToTop();
        }}
      />
      {filtering && (
        <FilterDialog
          filters={filters}
          onClose={() => setFiltering(false)}
          onApply={(next) => {
            setFilters(next);
            setPage(1);
            setFiltering(false);
          }}
        />
      )}
    </>
  );
}
