// The add page's draft in the web view's IndexedDB storage on this computer: one
// record "new" holding everything typed and attached, the files as Blobs. Every
// operation opens the database, runs one transaction and closes it again, one
// operation after the other.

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
  /** Stores the draft under "new", replacing any earlier one. */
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

  function queued<T>(operation: () => Promise<T>): Promise<T> {
    const run = queue.then(operation, operation);
    queue = run.catch(() => undefined);
    return run;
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
    await transact((store) => store.delete(KEY));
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
        const record = await transact((store) => store.get(KEY));
        if (record === undefined) return null;
        const checked = draftSchema.safeParse(record);
        if (!checked.success) throw new Error(DRAFT_READ_FAILED);
        return checked.data as PropertyDraft;
      }),
    write: (draft) =>
      queued(async () => {
        await transact((store) => store.put(draft, KEY));
      }),
    clear: () => queued(remove),
    complete: () =>
      queued(async () => {
        savedNotCleared = true;
        await remove();
      }),
  };
}

/** The page's one draft store. */
export const propertyDraftStore = createDraftStore();
