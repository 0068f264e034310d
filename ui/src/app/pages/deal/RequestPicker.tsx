// The open client requests a deal can be linked to: those of the listing's transaction
// type, the ones this listing suits first, six at most, narrowed by a search over name
// and phone.

import { useState } from 'react';
import { backend, propertyTypeLabels, textMatcher } from '../../../lib';
import type { MatchProperty, PropertyType } from '../../../lib';
import { Alert, Button, LtrText, Loading, SearchBox, isolateNumbers } from '../../../controls';
import type { ClientRecord } from '../clients/clientRequest';

const SHOWN = 6;

/** The requests as the picker lists them: active ones of `type`, those the listing
 * suits (over the same or another period) first, each group in the list's order. */
export function pickableRequests(requests: readonly ClientRecord[], property: MatchProperty, type: string): { request: ClientRecord; match: boolean }[] {
  const suits = (request: ClientRecord) => {
    try {
      return backend.matchClient(request, property) !== null;
    } catch {
      return false;
    }
  };
  const open = requests.filter((r) => r.active && r.type === type).map((request) => ({ request, match: suits(request) }));
  return [...open.filter((r) => r.match), ...open.filter((r) => !r.match)];
}

export interface RequestPickerProps {
  /** null while loading. */
  requests: readonly ClientRecord[] | null;
  error: string;
  property: MatchProperty;
  type: string;
  onChoose: (request: ClientRecord) => void;
}

export function RequestPicker({ requests, error, property, type, onChoose }: RequestPickerProps) {
  const [search, setSearch] = useState('');
  if (error) return <Alert>{error}</Alert>;
  if (requests === null) return <Loading />;
  const all = pickableRequests(requests, property, type);
  if (all.length === 0) return <p className="muted">لا توجد طلبات زبائن مفتوحة لهذا النوع من المعاملات.</p>;
  const matches = textMatcher(search);
  const hits = search.trim() === '' ? all : all.filter(({ request }) => matches(`${request.name} ${request.phone}`, [request.phone]));
  return (
    <div className="request-picker">
      <SearchBox label="ابحث في الطلبات بالاسم أو الهاتف" value={search} onChange={setSearch} />
      {hits.length === 0 && <p className="muted">لا يوجد طلب بهذا الاسم أو الرقم.</p>}
      {hits.length > 0 && (
        <ul className="counterpart-list">
          {hits.slice(0, SHOWN).map(({ request, match }) => {
            const district = request.criteria?.district?.trim();
            return (
              <li key={request.id}>
                <div>
                  <strong>{request.name}</strong>
                  <small>
                    <LtrText>{request.phone}</LtrText> · {propertyTypeLabels[request.propertyType as PropertyType] ?? request.propertyType}
                    {district ? ` · ${district}` : ''}
                  </small>
                  {match && (
                    <span className="match-tag">
                      <span className="tag">مطابق لهذا العقار</span>
                    </span>
                  )}
                </div>
                <Button className="compact" aria-label={`اختيار طلب ${request.name}`} onClick={() => onChoose(request)}>
                  اختيار
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      {hits.length > SHOWN && <p className="muted">{isolateNumbers('تظهر أول 6 طلبات؛ اكتب جزءاً من الاسم أو الرقم لتضييق القائمة.')}</p>}
    </div>
  );
}
