// The draft store over an in-memory IndexedDB (fake-indexeddb) in Node, whose
// structured clone keeps Blobs as the web view's does.
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySpecifications } from '../../../lib';
import {
  DRAFT_BLOCKED,
  DRAFT_DATABASE,
  DRAFT_READ_FAILED,
  DRAFT_STALE,
  createDraftStore,
} from './draftStore';
import type { PropertyDraft } from './formModel';

function draft(district = 'الكرادة', extra: Partial<PropertyDraft> = {}): PropertyDraft {
  return {
    version: 1,
    spec: { ...emptySpecifications(), district, areaSqm: '250', bedrooms: Number.NaN },
    type: 'sale',
    period: 'monthly',
    marketStatus: 'available',
    years: '',
    rawCounts: { areaSqm: '250 م²', bedrooms: '2.5' },
    price: '1500000',
    floor: '',
    rate: '',
    name: 'أبو علي',
    phone: '07701234567',
    pictures: [{ name: 'a.jpg', kind: 'image', blob: new Blob(['photo-bytes'], { type: 'image/jpeg' }) }],
    documents: [],
    updatedAt: '2026-12-16T05:00:00.000Z',
    ...extra,
  };
}

let idb: IDBFactory;
let broken: false | 'open' = false;
const factory = () => {
  if (broken) throw new Error('storage refused');
  return idb as unknown as globalThis.IDBFactory;
};

// The raw record "new" as stored, read past the store's check.
function rawRecord(): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const open = idb.open(DRAFT_DATABASE, 1);
    open.onupgradeneeded = () => open.result.createObjectStore('drafts');
    open.onsuccess = () => {
      const db = open.result;
      const get = db.transaction('drafts', 'readonly').objectStore('drafts').get('new');
      get.onsuccess = () => {
        db.close();
        resolve(get.result);
      };
      get.onerror = () => reject(get.error);
    };
  });
}

// The requests the store made, in order: "put <district>" or "delete".
let requests: string[] = [];

beforeEach(() => {
  idb = new IDBFactory();
  broken = false;
  requests = [];
  const put = IDBObjectStore.prototype.put;
  const remove = IDBObjectStore.prototype.delete;
  vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
    requests.push(`put ${(value as PropertyDraft).spec.district}`);
    return put.call(this, value, key);
  });
  vi.spyOn(IDBObjectStore.prototype, 'delete').mockImplementation(function (this: IDBObjectStore, key: IDBValidKey | IDBKeyRange) {
    requests.push('delete');
    return remove.call(this, key);
  });
});
afterEach(() => vi.restoreAllMocks());

describe('the draft store', () => {
  it('answers null with nothing stored and keeps a draft with its files, dropping unknown keys', async () => {
    const store = createDraftStore(factory);
    expect(await store.read()).toBeNull();
    await store.write({ ...draft(), stray: 1 } as PropertyDraft);
    const back = (await store.read())!;
    expect(back.spec.district).toBe('الكرادة');
    expect(Number.isNaN(back.spec.bedrooms)).toBe(true);
    expect(back.rawCounts).toEqual({ areaSqm: '250 م²', bedrooms: '2.5' });
    expect(back.pictures[0].blob).toBeInstanceOf(Blob);
    expect(await back.pictures[0].blob.text()).toBe('photo-bytes');
    expect('stray' in back).toBe(false);
    // A later write replaces the earlier draft.
    await store.write(draft('المنصور'));
    expect((await store.read())!.spec.district).toBe('المنصور');
  });

  it.each<[string, (d: PropertyDraft) => unknown]>([
    ['a property detail key missing', (d) => {
      const { plotNumber: _gone, ...spec } = d.spec;
      return { ...d, spec };
    }],
    ['an unknown property type', (d) => ({ ...d, spec: { ...d.spec, propertyType: 'castle' } })],
    ['a file without its bytes', (d) => ({ ...d, pictures: [{ name: 'a.jpg', kind: 'image', blob: 'bytes' }] })],
    ['a video among the documents', (d) => ({ ...d, documents: [{ name: 'v.mp4', kind: 'video', blob: new Blob([]) }] })],
    ['a time that does not read', (d) => ({ ...d, updatedAt: 'yesterday' })],
    ['another version', (d) => ({ ...d, version: 2 })],
  ])('refuses a record with %s and leaves it stored', async (_name, spoil) => {
    const store = createDraftStore(factory);
    await store.write(spoil(draft()) as PropertyDraft);
    await expect(store.read()).rejects.toThrow(DRAFT_READ_FAILED);
    expect(await rawRecord()).toBeTruthy();
    await expect(store.read()).rejects.toThrow(DRAFT_READ_FAILED);
  });

  it('runs each operation after the previous one settled, a failure included', async () => {
    const store = createDraftStore(factory);
    const order: string[] = [];
    const read = () => store.read().then((d) => order.push(`read ${d!.spec.district}`));
    // A read between the writes, so that no write takes the place of the one before.
    await Promise.all([
      store.write(draft('أ')).then(() => order.push('write أ')),
      read(),
      store.write({ ...draft(), pictures: [{ name: 'x', kind: 'image', blob: () => 1 }] } as never).catch(() => order.push('refused')),
      read(),
      store.write(draft('ب')).then(() => order.push('write ب')),
      read(),
    ]);
    // The refused put leaves the earlier record as it was.
    expect(order).toEqual(['write أ', 'read أ', 'refused', 'read أ', 'write ب', 'read ب']);
  });

  it('merges the writes that wait behind one into one put of the latest, never across another operation', async () => {
    const store = createDraftStore(factory);
    const running = store.write(draft('أ'));
    await vi.waitFor(() => expect(requests).toEqual(['put أ']));
    const answers = [running, store.write(draft('ب')), store.write(draft('ج')), store.write(draft('د'))];
    await Promise.all(answers);
    expect(requests).toEqual(['put أ', 'put د']);
    expect((await store.read())!.spec.district).toBe('د');

    requests = [];
    const order = [store.write(draft('هـ')), store.write(draft('و')), store.clear(), store.write(draft('ز')), store.write(draft('ح'))];
    await Promise.all(order);
    expect(requests).toEqual(['put و', 'delete', 'put ح']);
    expect((await store.read())!.spec.district).toBe('ح');
  });

  it('answers a write that fails for every write merged into it, and puts the next one again', async () => {
    const store = createDraftStore(factory);
    const first = draft('أ');
    await store.write(first);
    broken = 'open';
    const merged = [store.write(draft('ب')), store.write(draft('ج'))];
    for (const answer of merged) await expect(answer).rejects.toThrow('storage refused');
    broken = false;
    // The record still holds أ, but after a failure the store no longer claims to know it.
    requests = [];
    await store.write({ ...first });
    expect(requests).toEqual(['put أ']);
  });

  // The base draft's one photo, kept as the same Blob across the cases.
  const photo = draft().pictures[0];
  it.each<[string, (d: PropertyDraft) => PropertyDraft, string[]]>([
    ['only the time of the change differs', (d) => ({ ...d, updatedAt: '2026-12-16T06:00:00.000Z' }), []],
    ['the same values with their keys in another order', (d) => Object.fromEntries(Object.entries({ ...d, spec: Object.fromEntries(Object.entries(d.spec).reverse()) }).reverse()) as never, []],
    ['a text typed', (d) => ({ ...d, name: 'أبو حسن' }), ['put الكرادة']],
    ['a raw typed text', (d) => ({ ...d, rawCounts: { areaSqm: '250' } }), ['put الكرادة']],
    ['an invalid number left empty', (d) => ({ ...d, spec: { ...d.spec, bedrooms: null } }), ['put الكرادة']],
    ['the same bytes picked again as another file', (d) => ({ ...d, pictures: [{ ...photo, blob: new Blob(['photo-bytes']) }] }), ['put الكرادة']],
    ['a photo renamed', (d) => ({ ...d, pictures: [{ ...photo, name: 'b.jpg' }] }), ['put الكرادة']],
    ['the photo moved to the documents', (d) => ({ ...d, pictures: [], documents: [photo] }), ['put الكرادة']],
    ['the photo removed', (d) => ({ ...d, pictures: [] }), ['put الكرادة']],
  ])('after a write, puts a draft again only when it changed: %s', async (_name, change, expected) => {
    const store = createDraftStore(factory);
    const first = { ...draft(), pictures: [photo] };
    await store.write(first);
    requests = [];
    await store.write(change(first));
    expect(requests).toEqual(expected);
  });

  it('knows the record after a read and a clear', async () => {
    const store = createDraftStore(factory);
    await store.write(draft());
    // A reopened page writes the draft it read back, with the Blobs it was given.
    const other = createDraftStore(factory);
    const restored = (await other.read())!;
    requests = [];
    await other.write({ ...restored, updatedAt: new Date().toISOString() });
    expect(requests).toEqual([]);
    await other.write({ ...restored, phone: '07711111111' });
    expect(requests).toEqual(['put الكرادة']);
    // Gone after a clear, so the same draft is put again.
    await other.clear();
    await other.write({ ...restored, phone: '07711111111' });
    expect(requests).toEqual(['put الكرادة', 'delete', 'put الكرادة']);
    expect((await other.read())!.phone).toBe('07711111111');
  });

  it('clears a saved draft, and when that fails clears before the next read or refuses', async () => {
    const store = createDraftStore(factory);
    await store.write(draft());
    await store.complete();
    expect(await rawRecord()).toBeUndefined();

    await store.write(draft());
    broken = 'open';
    await expect(store.complete()).rejects.toThrow('storage refused');
    // The next read must clear first; while it cannot, it refuses.
    await expect(store.read()).rejects.toThrow(DRAFT_STALE);
    broken = false;
    expect(await rawRecord()).toBeTruthy();
    expect(await store.read()).toBeNull();
    expect(await rawRecord()).toBeUndefined();
    // Cleared once: a new draft stays readable.
    await store.write(draft('زيونة'));
    expect((await store.read())!.spec.district).toBe('زيونة');
  });

  it('deletes the draft on clear', async () => {
    const store = createDraftStore(factory);
    await store.write(draft());
    await store.clear();
    expect(await store.read()).toBeNull();
  });

  it('fails with the other-window message when the open is blocked', async () => {
    const blocked = {
      open() {
        const request = {} as IDBOpenDBRequest;
        queueMicrotask(() => request.onblocked?.(new Event('blocked') as IDBVersionChangeEvent));
        return request;
      },
    };
    const store = createDraftStore(() => blocked as unknown as globalThis.IDBFactory);
    await expect(store.read()).rejects.toThrow(DRAFT_BLOCKED);
  });
});
