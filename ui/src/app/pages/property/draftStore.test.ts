// The draft store over an in-memory IndexedDB (fake-indexeddb) in Node, whose
// structured clone keeps Blobs as the web view's does.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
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

beforeEach(() => {
  idb = new IDBFactory();
  broken = false;
});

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
    const first = store.write(draft('أ')).then(() => order.push('write أ'));
    const spoilt = store.write({ ...draft(), pictures: [{ name: 'x', kind: 'image', blob: () => 1 }] } as never).catch(() => order.push('refused'));
    const second = store.write(draft('ب')).then(() => order.push('write ب'));
    const read = store.read().then((d) => order.push(`read ${d!.spec.district}`));
    await Promise.all([first, spoilt, second, read]);
    expect(order).toEqual(['write أ', 'refused', 'write ب', 'read ب']);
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
