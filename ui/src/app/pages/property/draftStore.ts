// The add page's draft in the web view's IndexedDB storage on this computer: one
// record "new" holding everything typed and attached, the files as Blobs. Every
// operation opens the database, runs one transaction and closes it again, one
// operation after the other.
//
// The web view copies every Blob of a record into its own files on each put, stored
// Blobs read back from it included: a write of 20 photos of 30 MB copies 600 MB, though
// a key changed one letter. So a write that would store what the record already holds
// is answered without a put, and writes that queue up behind one still running are
// merged into one put of the latest draft.

import { z } from 'zod';
import type { PropertyDraft } from './formModel';

export const DRAFT_DATABASE = 'quarn-property-draft-v1';
const STORE = 'drafts';
const KEY = 'new';

export const DRAFT_READ_FAILED = 'تعذر قراءة المسودة. احتفظ بها وأعد المحاولة.';
export const DRAFT_BLOCKED = 'أغلق نافذة QUARN الأخرى وأعد المحاولة.';
export const DRAFT_LOCAL_FAILED = 'تعذر حفظ المسودة محلياً.';
export const DRAFT_STALE = 'العقار محفوظ بالفعل؛ تعذر تنظيف مسودته القديمة. أعد المحاولة قبل إضافة عقار جديد.';

const text = z.string();
const optionalText = z.string().nullable();
const count = z.union([z.number(), z.nan(), z.null()]);

const specSchema = z.object({
  propertyType: z.enum(['house', 'apartment', 'land', 'shop', 'building']),
  district: text,
  areaSqm: text,
  sectionNumber: optionalText,
  plotNumber: optionalText,
  landmark: optionalText,
  frontageM: optionalText,
  depthM: optionalText,
  streetWidthM: optionalText,
  strategicPosition: optionalText,
  constructionCondition: optionalText,
  deedType: optionalText,
  occupancyStatus: optionalText,
  ownershipType: optionalText,
  furnitureStatus: optionalText,
  paymentMethod: optionalText,
  bedrooms: count,
  bathrooms: count,
  floors: count,
  amenities: z.array(text),
  services: z.array(text),
  negotiability: z.enum(['yes', 'no']).nullable(),
});

const file = (kinds: [string, ...string[]]) => z.object({ name: text, kind: z.enum(kinds), blob: z.instanceof(Blob) });

/** The check a stored record passes before the page uses it; unknown keys are dropped. */
export const draftSchema = z.object({
  version: z.literal(1),
  spec: specSchema,
  type: z.enum(['sale', 'rent', 'swap', 'mortgage']),
  period: z.enum(['monthly', 'quarterly', 'half_yearly', 'yearly']),
  marketStatus: z.enum(['available', 'reserved', 'negotiating']),
  years: text,
  rawCounts: z.record(z.string(), z.string()).optional(),
  swap: z
    .union([
      z.object({ mode: z.literal('direct') }),
      z.object({ mode: z.literal('difference'), difference: text, payer: z.enum(['owner', 'counterparty', '']) }),
    ])
    .optional(),
  swapWanted: text.optional(),
  notes: text.optional(),
  price: text,
  floor: text,
  rate: text,
  name: text,
  phone: text,
  pictures: z.array(file(['image', 'video'])),
  documents: z.array(file(['image'])),
  updatedAt: text.refine((value) => !Number.isNaN(Date.parse(value))),
});

export interface PropertyDraftStore {
  /** The stored draft or null. Clears first when a saved property's draft is still
   * there (failing with the stale-draft message while it cannot); a stored record that
   * fails the check fails with the read message and stays stored. */
  read(): Promise<PropertyDraft | null>;
  /** Stores the draft under "new", replacing any earlier one. A draft the record holds
   * already (the same texts and the same Blob objects; only the time differs) is not put
   * again. A write made while an earlier one still waits its turn takes that one's place:
   * both answer the one put of the later draft. Fails with the storage's failure, after
   * which the next write puts whatever it is given. */
  write(draft: PropertyDraft): Promise<void>;
  /** Deletes the draft, then turns the saved-but-not-cleared flag off. */
  clear(): Promise<void>;
  /** After a save: turns the flag on, then clears. */
  complete(): Promise<void>;
}

/** A store over the IndexedDB of `factory` (the page's own by default). Its
 * operations run one after the other, each after the previous one settled. */
export function createDraftStore(factory: () => IDBFactory = () => indexedDB): PropertyDraftStore {
  let queue: Promise<unknown> = Promise.resolve();
  let savedNotCleared = false;
  // The write queued last while nothing was queued after it; a newer write takes its
  // place instead of queuing a put of its own.
  let waiting: { draft: PropertyDraft; done: Promise<void> } | null = null;
  // What the record "new" holds as this store last wrote, read or deleted it; unknown
  // after a failure, so that the next write always puts.
  let held: Held = UNKNOWN;

  function queued<T>(operation: () => Promise<T>): Promise<T> {
    waiting = null;
    const run = queue.then(operation, operation);
    queue = run.catch(() => undefined);
    return run;
  }

  // Runs `operation`, taking `held` as unknown while it runs and after it failed.
  async function tracked<T>(operation: () => Promise<T>, after: (result: T) => Held): Promise<T> {
    held = UNKNOWN;
    const result = await operation();
    held = after(result);
    return result;
  }

  function open(): Promise<IDBDatabase> {
    return new Promise((resolve, reject) => {
      let settled = false;
      const request = factory().open(DRAFT_DATABASE, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
      };
      request.onsuccess = () => {
        const db = request.result;
        // An open that was reported blocked and went through later is not used.
        if (settled) return db.close();
        settled = true;
        db.onversionchange = () => db.close();
        resolve(db);
      };
      request.onerror = () => {
        settled = true;
        reject(request.error ?? new Error(DRAFT_LOCAL_FAILED));
      };
      request.onblocked = () => {
        settled = true;
        reject(new Error(DRAFT_BLOCKED));
      };
    });
  }

  async function transact<T>(make: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
    const db = await open();
    return new Promise<T>((resolve, reject) => {
      let tx: IDBTransaction | undefined;
      let request: IDBRequest<T>;
      try {
        tx = db.transaction(STORE, 'readwrite');
        request = make(tx.objectStore(STORE));
      } catch (error) {
        try {
          tx?.abort();
        } catch {
          // already finished
        }
        db.close();
        reject(error);
        return;
      }
      tx.oncomplete = () => {
        db.close();
        resolve(request.result);
      };
      tx.onabort = () => {
        db.close();
        reject(tx!.error ?? request.error ?? new Error(DRAFT_LOCAL_FAILED));
      };
    });
  }

  async function remove(): Promise<void> {
    await tracked(() => transact((store) => store.delete(KEY)), () => NOTHING);
    savedNotCleared = false;
  }

  return {
    read: () =>
      queued(async () => {
        if (savedNotCleared) {
          try {
            await remove();
          } catch {
            throw new Error(DRAFT_STALE);
          }
        }
        held = UNKNOWN;
        const record = await transact((store) => store.get(KEY));
        if (record === undefined) {
          held = NOTHING;
          return null;
        }
        const checked = draftSchema.safeParse(record);
        if (!checked.success) throw new Error(DRAFT_READ_FAILED);
        const found = checked.data as PropertyDraft;
        // The Blobs read are the ones the page keeps, so an unchanged draft matches.
        held = heldOf(found);
        return found;
      }),
    write: (draft) => {
      if (waiting) {
        waiting.draft = draft;
        return waiting.done;
      }
      const entry = { draft, done: Promise.resolve() };
      entry.done = queued(async () => {
        if (waiting === entry) waiting = null;
        const latest = entry.draft;
        const next = heldOf(latest);
        if (sameHeld(held, next)) return;
        await tracked(() => transact((store) => store.put(latest, KEY)), () => next);
      });
      waiting = entry;
      return entry.done;
    },
    clear: () => queued(remove),
    complete: () =>
      queued(async () => {
        savedNotCleared = true;
        await remove();
      }),
  };
}

// What a record holds, as far as a write can tell: its text fields (without the time of
// the change) and its files, each Blob by identity, since the bytes behind two Blobs are
// not compared.
type Held = { text: string; files: readonly unknown[] } | typeof UNKNOWN | typeof NOTHING;
const UNKNOWN = 'unknown';
const NOTHING = 'nothing';

function heldOf(draft: PropertyDraft): Held {
  const { pictures, documents, updatedAt: _time, ...fields } = draft;
  const files = [...pictures, ...documents].flatMap((f) => [f.name, f.kind, f.blob]);
  return { text: `${pictures.length}:${canonicalText(fields)}`, files };
}

function sameHeld(a: Held, b: Held): boolean {
  if (typeof a === 'string' || typeof b === 'string') return false;
  return a.text === b.text && a.files.length === b.files.length && a.files.every((item, i) => item === b.files[i]);
}

// JSON with the keys of every object in order and the numbers JSON cannot hold (the
// invalid-number marker) kept apart from null.
function canonicalText(value: unknown): string {
  return JSON.stringify(value, (_key, item: unknown) => {
    if (typeof item === 'number' && !Number.isFinite(item)) return { '\u0000number': String(item) };
    if (item !== null && typeof item === 'object' && !Array.isArray(item))
      return Object.fromEntries(Object.entries(item).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
    return item;
  });
}

/** The page's one draft store. */
export const propertyDraftStore = createDraftStore();
