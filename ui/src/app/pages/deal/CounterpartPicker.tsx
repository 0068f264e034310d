// The other listings a swap or a mortgage can name as its counterpart: listed and
// available, for a swap only those offered for sale or swap; six a page, narrowed by a
// folded search over district, plot and section numbers, landmark, area and id.

import { useState } from 'react';
import { displayNumber, foldForSearch, propertyTypeLabels, transactionTypeLabels } from '../../../lib';
import type { ListedProperty } from '../../../lib';
import { Button, Loading, Pager, SearchBox, isolateNumbers } from '../../../controls';

const PAGE_SIZE = 6;

/** The candidates among `rows` for the listing `selfId` closed as `type`. */
export function counterpartCandidates(rows: readonly ListedProperty[], selfId: string, type: string): ListedProperty[] {
  return rows.filter((row) => {
    const state = row.state as { kind?: string; marketStatus?: string };
    if (row.id === selfId || state.kind !== 'listed' || state.marketStatus !== 'available') return false;
    const offered = (row.offer as { transactionType?: string }).transactionType;
    return type !== 'swap' || offered === 'sale' || offered === 'swap';
  });
}

type Specs = Record<string, unknown>;
const text = (value: unknown) => (typeof value === 'string' ? value : '');

function searchText(row: ListedProperty): string {
  const s = row.specifications as Specs;
  return foldForSearch([s.district, s.plotNumber, s.sectionNumber, s.landmark, s.areaSqm, row.id].map(text).join(' '));
}

/** "دار سكنية · المنصور": the type label and the district. */
export function candidateTitle(specs: Specs): string {
  return `${propertyTypeLabels[text(specs.propertyType) as keyof typeof propertyTypeLabels] ?? text(specs.propertyType)} · ${text(specs.district)}`;
}

export interface CounterpartPickerProps {
  /** null while loading. */
  rows: readonly ListedProperty[] | null;
  error: string;
  chosenId: string | null;
  onChoose: (row: ListedProperty) => void;
  onRetry: () => void;
}

export function CounterpartPicker({ rows, error, chosenId, onChoose, onRetry }: CounterpartPickerProps) {
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(1);
  if (error) {
    return (
      <div className="alert" role="alert">
        {error}
        <Button className="compact" onClick={onRetry}>
          إعادة المحاولة
        </Button>
      </div>
    );
  }
  if (rows === null) return <Loading />;
  const query = foldForSearch(search);
  const hits = query === '' ? rows : rows.filter((row) => searchText(row).includes(query));
  const pages = Math.max(1, Math.ceil(hits.length / PAGE_SIZE));
  const shown = Math.min(page, pages);
  return (
    <>
      <SearchBox
        label="ابحث عن العقار المقابل بالحي أو رقم القطعة أو المساحة"
        value={search}
        onChange={(next) => {
          setSearch(next);
          setPage(1);
        }}
      />
      {hits.length === 0 ? (
        <p className="muted">لا توجد عقارات متاحة بهذا البحث.</p>
      ) : (
        <ul className="counterpart-list">
          {hits.slice((shown - 1) * PAGE_SIZE, shown * PAGE_SIZE).map((row) => {
            const s = row.specifications as Specs;
            const offered = text((row.offer as Specs).transactionType);
            const plot = text(s.plotNumber);
            const landmark = text(s.landmark);
            const chosen = row.id === chosenId;
            return (
              <li key={row.id}>
                <div>
                  <strong>{candidateTitle(s)}</strong>
                  <small>
                    {isolateNumbers(
                      `${text(s.areaSqm)} م² · ${transactionTypeLabels[offered as keyof typeof transactionTypeLabels] ?? offered}${plot ? ` · قطعة ${plot}` : ''}`,
                    )}
                  </small>
                  <small>
                    رقم العقار <bdi dir="ltr">{displayNumber(row.id)}</bdi>
                    {landmark ? ` · ${landmark}` : ''}
                  </small>
                </div>
                <Button className="compact" disabled={chosen} onClick={() => onChoose(row)}>
                  {chosen ? 'تم الاختيار' : 'اختيار العقار'}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      <Pager page={shown} total={hits.length} size={PAGE_SIZE} onChange={setPage} />
    </>
  );
}
