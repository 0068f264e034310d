// The pages' one client of the core. Every command goes through `send`, which gives
// write commands an operation id, retries a write whose transport failed with that
// same id, keeps later calls behind the fire-and-forget commands made before them and
// turns every failure into a BackendError with an Arabic message.

import { foldText } from './fold';
import {
  createPropertyMatcher,
  criteriaMatch,
  makeAmountCache,
  matchRequest,
  type ClientRequest,
  type Criteria,
  type MatchProperty,
} from './matching';
import { isAmountNote, amountNoteText, normalizeAmountText } from './money';
import { reportCoreToday } from './dates';
import { mark } from './marks';

/** How the client reaches the core: a command call, the program's exit and the
 * address of a stored media file of a kind ("image" or "video"; images when absent).
 * `chunk`, where the transport has it, sends one media_chunk with the bytes
 * themselves; without it a chunk goes through `transport` as base64. */
export interface Transport {
  transport(command: string, payload: unknown): Promise<unknown>;
  chunk?(id: string, offset: number, bytes: Uint8Array): Promise<unknown>;
  /** The shell's number for `file` when the office chose it in the shell's file
   * chooser, so that the shell reads its chunks from the file itself; null otherwise.
   * Never rejects. */
  pickedFile?(file: Blob): Promise<number | null>;
  /** media_chunk of the `length` bytes (at most CHOSEN_CHUNK_BYTES) at `offset` of the
   * chosen file `pick`, read by the shell. */
  pickedChunks?(pick: number, id: string, offset: number, length: number): Promise<unknown>;
  /** The address of the card-size picture the shell makes of the chosen file `pick`. */
  pickedCardUrl?(pick: number): string;
  quit(): void;
  mediaUrl(id: string, kind?: 'image' | 'video'): string;
}

/** The one error of the client's calls: a code, an Arabic message and, from a refusal
 * of the core, the Arabic messages by payload key. */
export class BackendError extends Error {
  readonly code: string;
  readonly fieldErrors?: Record<string, string>;

  constructor(code: string, message: string, fieldErrors?: Record<string, string>) {
    super(message);
    this.name = 'BackendError';
    this.code = code;
    if (fieldErrors !== undefined) this.fieldErrors = fieldErrors;
  }
}

/** The 17 commands that the core runs as idempotent writes. */
export const writeCommands: ReadonlySet<string> = new Set([
  'property_save',
  'property_archive',
  'property_restore',
  'property_remove_archived',
  'client_save',
  'deal_close_public',
  'commission_update',
  'receipt_create',
  'receipt_correct',
  'receipt_printed',
  'refund_create',
  'deal_relist',
  'office_save',
  'rules_accept',
  'reminder_set',
  'reminder_postpone',
  'reminder_done',
]);

export const INTERNAL_MESSAGE = 'تعذر تنفيذ الطلب داخل البرنامج. أعد المحاولة، وإن تكرر فأعد تشغيل البرنامج.';
export const NETWORK_MESSAGE = 'تعذر الاتصال بخدمة البرنامج. أعد المحاولة.';
export const FILE_MISSING_MESSAGE = 'أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.';
export const LIST_FORMAT_MESSAGE = 'صيغة قائمة العقارات غير معروفة لهذا الإصدار.';

const ARABIC = /[\u0600-\u06ff]/;

function hasArabic(value: unknown): value is string {
  return typeof value === 'string' && ARABIC.test(value);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** Any failure as a BackendError. A BackendError passes unchanged; a refusal object
 * ({code, message, fieldErrors}) keeps its code ("INTERNAL" when empty) and its Arabic
 * texts, a message without Arabic letters being replaced by a fixed Arabic text; a
 * plain text is "INTERNAL"; anything else (the transport's TypeError, any other error,
 * no value) is "NETWORK_UNAVAILABLE". Never throws. */
export function normalizeBackendError(value: unknown): BackendError {
  if (value instanceof BackendError) return value;
  // An own `code` member marks the bridge's refusal; DOMException's inherited numeric
  // code does not count.
  if (isObject(value) && Object.prototype.hasOwnProperty.call(value, 'code')) {
    const code = typeof value.code === 'string' && value.code !== '' ? value.code : 'INTERNAL';
    let message = INTERNAL_MESSAGE;
    if (hasArabic(value.message)) message = value.message;
    else console.error('[quarn] backend refusal without an Arabic message', value);
    let fieldErrors: Record<string, string> | undefined;
    if (isObject(value.fieldErrors) && !Array.isArray(value.fieldErrors)) {
      fieldErrors = {};
      for (const [key, text] of Object.entries(value.fieldErrors)) if (hasArabic(text)) fieldErrors[key] = text;
    }
    return new BackendError(code, message, fieldErrors);
  }
  if (typeof value === 'string') {
    console.error('[quarn] backend call failed:', value);
    return new BackendError('INTERNAL', hasArabic(value) ? value : INTERNAL_MESSAGE);
  }
  if (!(value instanceof TypeError) && value !== undefined && value !== null) {
    console.error('[quarn] backend call failed', value);
  }
  return new BackendError('NETWORK_UNAVAILABLE', NETWORK_MESSAGE);
}

/** A fresh random version-4 UUID, lower case with hyphens, from the page's
 * cryptographic source (randomUUID, or getRandomValues where it is missing). */
export function newOperationId(): string {
  const source = globalThis.crypto;
  if (typeof source.randomUUID === 'function') return source.randomUUID();
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The delays before the two retries of a write whose transport failed. */
export const RETRY_DELAYS_MS = [400, 800] as const;
const FIRE_AND_FORGET_RETRY_MS = 50;
// Entering a list's media addresses: the first slice waits for the list's first page
// to be rendered and painted, and each slice takes about ENTER_SLICE_MS.
const ENTER_START_MS = 1000;
const ENTER_SLICE_MS = 4;
/** The most bytes one media_chunk carries. */
export const CHUNK_BYTES = 1_048_576;

/** The most files of one client whose chunks are on their way at once, over all the
 * files of a save (each file's chunks go one after the other): enough to keep the
 * shell and the core busy while the page reads, few enough that the blocks held stay
 * a few tens of MiB. */
export const CHUNKS_IN_FLIGHT = 4;

/** The bytes one read takes from a file; its chunks are copied out of the block. In
 * the window, a picked file of 256 MiB read a block after the other took 1.7–2.0 s in
 * reads of 1 MiB, 1.05–1.4 s in reads of 4 MiB, 1.0–1.25 s of 8 MiB and 1.5 s of
 * 16 MiB; in saves, blocks of 8 MiB were no faster than blocks of 4 MiB, but a save of
 * 20 photos grew the page by 80–93 MiB instead of about 30, and a key typed meanwhile
 * painted in up to 101 ms. */
export const BLOCK_BYTES = 4 * CHUNK_BYTES;

/** The bytes of a file chosen in the shell's chooser that one call asks the shell for
 * (quarn_picked_chunks, which hands them to the core a chunk at a time): the call's
 * round trip through the page costs more than the bytes' own way. */
export const CHOSEN_CHUNK_BYTES = 16 * CHUNK_BYTES;

/** The blocks of a file read ahead of the one whose chunks go. The reading is the
 * slower road (a block of 4 MiB takes 17–27 ms to read, its four chunks 8–24 ms to be
 * answered), so it must never wait for chunks: with one block ahead it stopped each
 * time a block's chunks took longer than the next read, and a file of 256 MiB was
 * uploaded in 2.2–2.5 s; with two, in 1.9 s. */
export const BLOCKS_AHEAD = 2;

/** The most blocks of one client held at once: each file on its way holds the block
 * whose chunks go and the BLOCKS_AHEAD blocks read meanwhile. */
export const BLOCKS_HELD = (1 + BLOCKS_AHEAD) * CHUNKS_IN_FLIGHT;

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// Two output characters per 12 input bits, as their two ASCII codes in the machine's
// byte order (written through a Uint16Array over the output bytes).
let pairs: Uint16Array | null = null;
const ascii = typeof TextDecoder === 'function' ? new TextDecoder('latin1') : null;

/** The standard base64 (RFC 4648, padded) of the bytes. Uses the engine's own encoder
 * where it has one; else writes the ASCII codes into one buffer and makes the text in
 * one step, so that a 1 MiB chunk never builds a text piece by piece. */
export function toBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  if (pairs === null) {
    const little = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
    pairs = new Uint16Array(4096);
    for (let i = 0; i < 4096; i++) {
      const first = BASE64.charCodeAt(i >> 6);
      const second = BASE64.charCodeAt(i & 63);
      pairs[i] = little ? first | (second << 8) : (first << 8) | second;
    }
  }
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const words = new Uint16Array(out.buffer);
  const whole = bytes.length - (bytes.length % 3);
  let w = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    words[w++] = pairs[n >> 12];
    words[w++] = pairs[n & 4095];
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
    const at = w * 2;
    out[at] = BASE64.charCodeAt(n >> 18);
    out[at + 1] = BASE64.charCodeAt((n >> 12) & 63);
    out[at + 2] = rest === 2 ? BASE64.charCodeAt((n >> 6) & 63) : 61;
    out[at + 3] = 61;
  }
  if (ascii !== null) return ascii.decode(out);
  let text = '';
  for (let i = 0; i < out.length; i += 8192) text += String.fromCharCode(...out.subarray(i, i + 8192));
  return text;
}

// ---- shapes the client builds -------------------------------------------------------

export type MediaKind = 'image' | 'video';
/** A media item as the pages show it. */
export interface PageMediaItem {
  id: string;
  name: string;
  url: string;
  kind: MediaKind;
}
/** A media entry of the property list. */
export interface MediaEntry {
  id: string;
  name: string;
  kind: string;
  mime: string;
  bytes: number;
  availability: string;
}
/** A property of the list, in the shape of the full `properties_list` answer. */
export interface ListedProperty {
  id: string;
  version: number;
  specifications: Record<string, unknown>;
  offer: Record<string, unknown>;
  state: Record<string, unknown>;
  images: unknown[];
  video: unknown;
  createdAt: string;
  updatedAt: string;
}
/** An item of the form's media or document list: stored (with an id) or picked. */
export interface InputMediaItem {
  id?: string | null;
  url: string;
  name: string;
}
export type Json = Record<string, unknown>;

/** The finance page with its sums as big integers of thousandths. */
export interface FinanceSums {
  collected: bigint;
  refunded: bigint;
  remaining: bigint;
  refundDue: bigint;
  values: bigint[];
}
export type FinancePage = Json & Partial<FinanceSums> & { usd?: Json & Partial<FinanceSums>; focus: unknown };

export interface BootstrapFacts {
  restoreRecovery: string | null;
  returning: boolean;
  otherWindowsLogins: number;
  deviceInfo: { machineId: unknown; schemaVersion: unknown };
}

export type ReauthorizeHandler = () => Promise<boolean> | boolean;

export interface BackendOptions {
  /** Waits `ms` milliseconds; the tests give fake timers. */
  sleep?: (ms: number) => Promise<void>;
  /** The bytes and type of a page file named by its blob address. */
  readFile?: (address: string) => Promise<Blob>;
}

// ---- decoding -----------------------------------------------------------------------

function decodeState(state: unknown[]): Record<string, unknown> {
  const kind = state[0];
  const a = state[1];
  const b = state[2];
  if (kind === 'listed') return { kind, marketStatus: a };
  if (kind === 'archived') return state.length >= 3 ? { kind, archiveId: a, marketStatus: b } : { kind, archiveId: a };
  return { kind, currentDealId: a, transactionType: b };
}

function decodeOffer(offer: unknown[]): Record<string, unknown> {
  const decoded: Record<string, unknown> = { transactionType: offer[0], askingPrice: offer[1], rentPaymentPeriod: offer[2] };
  const rest = offer[3];
  if (isObject(rest)) Object.assign(decoded, rest);
  return decoded;
}

/** A media entry of a list answer, compact ([id, name, kind, mime, bytes, availability])
 * or already an object (answered as it is). */
export function decodeMediaEntry(entry: unknown): MediaEntry {
  if (Array.isArray(entry)) {
    const [id, name, kind, mime, bytes, availability] = entry as [string, string, string, string, number, string];
    return { id, name, kind, mime, bytes, availability };
  }
  return entry as MediaEntry;
}

interface DecodedList {
  properties: ListedProperty[];
  /** Each property's media entries as the answer holds them (compact arrays or entry
   * objects): the client turns a list into page items when it is first asked for. */
  media: Record<string, unknown[]>;
  archiveReasons: Record<string, string>;
}

/** The answer of `properties_list_compact` in the full list's shape, its media entries
 * left as they came (read by `decodeMediaEntry`). Throws a plain Error with the Arabic
 * format message when `format` is not 1. */
export function decodeCompactList(answer: unknown): DecodedList {
  const list = isObject(answer) ? answer : {};
  if (list.format !== 1) throw new Error(LIST_FORMAT_MESSAGE);
  const keys = (Array.isArray(list.specKeys) ? list.specKeys : []) as string[];
  const rows = (Array.isArray(list.rows) ? list.rows : []) as unknown[][];
  // Every row's specifications start as a copy of one object that already holds all
  // the keys, in their order: filling it then adds no key, which made the decoding of a
  // large list about a third faster than adding the keys one by one.
  const blank: Record<string, unknown> = {};
  for (const key of keys) blank[key] = undefined;
  const properties = rows.map((row): ListedProperty => {
    const createdAt = row[2] as string;
    // The values come as one array in seventh place; a row laid out flat is read too.
    const values = Array.isArray(row[6]) ? (row[6] as unknown[]) : row.slice(6);
    const specifications: Record<string, unknown> = { ...blank };
    for (let i = 0; i < keys.length; i++) specifications[keys[i]] = values[i];
    return {
      id: row[0] as string,
      version: row[1] as number,
      specifications,
      offer: decodeOffer(row[5] as unknown[]),
      state: decodeState(row[4] as unknown[]),
      images: [],
      video: null,
      createdAt,
      updatedAt: (row[3] as string | null) ?? createdAt,
    };
  });
  return {
    properties,
    media: (isObject(list.media) ? list.media : {}) as Record<string, unknown[]>,
    archiveReasons: (isObject(list.archiveReasons) ? list.archiveReasons : {}) as Record<string, string>,
  };
}

const FINANCE_SUMS = ['collected', 'refunded', 'remaining', 'refundDue'] as const;

function decodeSums(part: Json): Json {
  const out: Json = { ...part };
  for (const key of FINANCE_SUMS) if (key in part) out[key] = BigInt(part[key] as string);
  if (Array.isArray(part.values)) out.values = part.values.map((v) => BigInt(v as string));
  return out;
}

/** The finance page answer with its sums and chart values as big integers. */
export function decodeFinancePage(answer: unknown): FinancePage {
  const page = isObject(answer) ? answer : {};
  const out = decodeSums(page);
  if (isObject(page.usd)) out.usd = decodeSums(page.usd);
  else delete out.usd;
  out.focus = page.focus ?? null;
  return out as FinancePage;
}

// ---- module-level checks ------------------------------------------------------------

const FINANCE_PREFIXES = ['commission:', 'refund:', 'relist:', 'receipt-correction:'];

/** True for "finance" and the deal scopes that the sensitive window opens. */
export function isFinanceScope(scope: string): boolean {
  return scope === 'finance' || FINANCE_PREFIXES.some((p) => scope.startsWith(p));
}

/** True for any object whose code is "BELOW_FLOOR". */
export function isBelowFloorError(value: unknown): boolean {
  return isObject(value) && value.code === 'BELOW_FLOOR';
}

/** The message of a deal refused below the lowest acceptable price. */
export function belowFloorMessage(pricesShown: boolean): string {
  if (pricesShown) {
    return 'المبلغ المتفق عليه أقل من أدنى سعر مقبول المبيّن في «الأسعار الخاصة». عدّل المبلغ، أو راجع صاحب المكتب.';
  }
  return (
    'المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار، فلا تُغلق الصفقة به. اسأل صاحب المكتب، أو اعرض أدنى سعر مقبول ' +
    'برمز المكتب' +
    ' ثم عدّل المبلغ.'
  );
}

const EMPTY_AMOUNT_MESSAGE = 'أدخل مبلغاً أكبر من صفر.';
const EMPTY_CORRECTION_MESSAGE = 'اكتب المبلغ الصحيح للدفعة، أو صفراً إذا لم تُستلم.';

// Refuses an amount note with its reason and, when `emptyMessage` is given, an empty amount.
function checkAmount(amount: unknown, emptyMessage?: string): void {
  if (typeof amount !== 'string') return;
  if (isAmountNote(amount)) throw new Error(amountNoteText(amount));
  if (emptyMessage !== undefined && normalizeAmountText(amount).trim() === '') throw new Error(emptyMessage);
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Detaches the buffer under `bytes`, so that every view of it is empty from then on.
 * ArrayBuffer.prototype.transfer(0) gives its memory back at once: a block read for an
 * upload then does not wait for the collector, which let the page grow by hundreds of
 * MiB in a save of many photos. Without it, a structured clone that takes the bytes
 * over leaves them to the collector but held by nothing else; with neither, or when the
 * engine refuses (or, as WebKitGTK does for a buffer pinned by native code, answers a
 * copy), the buffer stays as it is. Never throws. */
export function freeBytes(bytes: Uint8Array): void {
  const buffer = bytes.buffer as ArrayBuffer;
  const transfer = (ArrayBuffer.prototype as { transfer?: (length: number) => ArrayBuffer }).transfer;
  try {
    if (typeof transfer === 'function') transfer.call(buffer, 0);
    else if (typeof structuredClone === 'function') structuredClone(buffer, { transfer: [buffer] });
  } catch {
    // A buffer the engine will not detach waits for the collector.
  }
}

// The files the pages picked, under the blob URL made for each. An upload reads such a
// file straight from the picked file, a block at a time; a fetch of its URL would copy
// the whole file into the page first.
const heldFiles = new Map<string, Blob>();

/** Lets uploads read `file` directly under its blob URL `url`, until releasePageFile. */
export function holdPageFile(url: string, file: Blob): void {
  heldFiles.set(url, file);
}

/** Forgets the file held under `url`; an upload of that URL then fetches it. */
export function releasePageFile(url: string): void {
  heldFiles.delete(url);
}

async function readBlob(address: string): Promise<Blob> {
  const held = heldFiles.get(address);
  if (held !== undefined) return held;
  const response = await fetch(address);
  if (!response.ok) throw new Error(`blob ${response.status}`);
  return response.blob();
}

/** Makes a client over `transport`. The five finance operations ask for the office
 * code again through the handler of `setReauthorizeHandler` when the core answers
 * "FORBIDDEN", and repeat once when it answers true. */
export function createBackend(transport: Transport, options: BackendOptions = {}) {
  const sleep = options.sleep ?? defaultSleep;
  const readFile = options.readFile ?? readBlob;

  // The media lists by property id. Those of the last list are made from its entries
  // (`listedMedia`) when first asked for: the directory shows six cards at a time, and
  // making all of a large office's items held up its first page.
  const mediaLists = new Map<string, PageMediaItem[]>();
  let listedMedia: Record<string, unknown[]> = {};
  // Lists' media whose addresses are not in `mediaIds` yet, each a list's entries by
  // property; entered between frames after the list, or at once when an upload looks
  // up an address that is not there.
  const unentered: unknown[][][] = [];
  let unenteredAt = 0;
  let entering: ReturnType<typeof setTimeout> | null = null;
  const archiveReasons = new Map<string, string>();
  const mediaIds = new Map<string, string>(); // media address -> media id
  const uploads = new Map<string, Promise<string>>();
  let coreSearch: { query: string; ids: Set<string> } | null = null;
  let facts: BootstrapFacts = {
    restoreRecovery: null,
    returning: false,
    otherWindowsLogins: 0,
    deviceInfo: { machineId: undefined, schemaVersion: undefined },
  };
  let readyPromise: Promise<void> | null = null;
  let defaultCode = false;
  let pendingFireAndForget = 0;
  let lastFireAndForget: Promise<void> = Promise.resolve();
  let reauthorize: ReauthorizeHandler | null = null;
  const localMatch = createPropertyMatcher();
  const amounts = makeAmountCache();
  let lastMatchText: string | null = null;
  let lastMatchFolded = '';
  let prompt: Promise<boolean> | null = null;

  // Sends one command: an operation id for writes, two retries of a write whose
  // transport failed (same payload, same id), a normalised error otherwise.
  async function deliver(command: string, payload: unknown): Promise<unknown> {
    const write = writeCommands.has(command);
    const body = write ? { ...(payload as Json), operationId: newOperationId() } : payload;
    for (let attempt = 0; ; attempt++) {
      try {
        return await transport.transport(command, body);
      } catch (failure) {
        if (!write || !(failure instanceof TypeError) || attempt >= RETRY_DELAYS_MS.length) {
          throw normalizeBackendError(failure);
        }
        await sleep(RETRY_DELAYS_MS[attempt]);
      }
    }
  }

  // Every ordinary call waits for the fire-and-forget commands made before it.
  async function send(command: string, payload: unknown = {}): Promise<unknown> {
    if (pendingFireAndForget > 0) await lastFireAndForget;
    return deliver(command, payload);
  }

  function fireAndForget(command: string, payload: unknown = {}): void {
    pendingFireAndForget += 1;
    const before = lastFireAndForget;
    lastFireAndForget = (async () => {
      await before;
      try {
        await deliver(command, payload);
      } catch {
        await sleep(FIRE_AND_FORGET_RETRY_MS);
        try {
          await deliver(command, payload);
        } catch (failure) {
          console.warn(`[quarn] ${command} was not applied by the core`, failure);
        }
      } finally {
        pendingFireAndForget -= 1;
      }
    })();
  }

  // A read that some cores do not know yet: "UNKNOWN_COMMAND" gives `fallback`.
  async function sendOr<T>(command: string, fallback: T, pick: (answer: Json) => T): Promise<T> {
    try {
      return pick((await send(command)) as Json);
    } catch (failure) {
      if (failure instanceof BackendError && failure.code === 'UNKNOWN_COMMAND') return fallback;
      throw failure;
    }
  }

  function pageItem(entry: MediaEntry): PageMediaItem {
    const kind = entry.kind === 'video' ? 'video' : 'image';
    const url = transport.mediaUrl(entry.id, kind);
    mediaIds.set(url, entry.id);
    return { id: entry.id, name: entry.name, url, kind };
  }

  function pageItems(entries: unknown): PageMediaItem[] {
    return (Array.isArray(entries) ? entries : []).map((entry) => pageItem(decodeMediaEntry(entry)));
  }

  // The media list of a property, made from the last list's entries on first use.
  function mediaListOf(id: string): PageMediaItem[] | undefined {
    const made = mediaLists.get(id);
    if (made !== undefined || !Object.hasOwn(listedMedia, id)) return made;
    const items = pageItems(listedMedia[id]);
    mediaLists.set(id, items);
    return items;
  }

  // Enters the addresses of the lists waiting in `unentered` into `mediaIds`, until
  // the clock passes `until`; answers whether all were entered.
  function enterAddresses(until: number): boolean {
    while (unentered.length > 0) {
      const lists = unentered[0];
      while (unenteredAt < lists.length) {
        pageItems(lists[unenteredAt++]);
        if (unenteredAt < lists.length && performance.now() >= until) return false;
      }
      unentered.shift();
      unenteredAt = 0;
      if (unentered.length > 0 && performance.now() >= until) return false;
    }
    return true;
  }

  // Enters the waiting addresses a slice at a time, each slice after the thread was
  // free, so that painting and typing go first.
  function enterLater(delay: number): void {
    if (entering !== null) return;
    entering = setTimeout(() => {
      entering = null;
      if (!enterAddresses(performance.now() + ENTER_SLICE_MS)) enterLater(0);
    }, delay);
  }

  function afterLogin(answer: unknown): void {
    defaultCode = isObject(answer) && answer.defaultCode === true;
    facts.returning = true;
    coreSearch = null;
  }

  // The lanes shared by every upload of this client: a file takes one before its first
  // block is read and gives it back once its last chunk was answered and its blocks
  // were freed, so that at most CHUNKS_IN_FLIGHT files (BLOCKS_HELD blocks) are held.
  // Each lane carries its chunk buffer, made when the lane is first taken and kept:
  // the road is given only these, as it pins every buffer it was given (transfer(0)
  // then leaves the buffer whole, for the collector), which let a save of 20 photos
  // grow the page by 110–147 MiB when the road was given the blocks themselves.
  const idleLanes: Uint8Array<ArrayBuffer>[] = [];
  let lanesMade = 0;
  const laneWaiters: ((lane: Uint8Array<ArrayBuffer>) => void)[] = [];
  function takeLane(): Promise<Uint8Array<ArrayBuffer>> {
    const idle = idleLanes.pop();
    if (idle !== undefined) return Promise.resolve(idle);
    if (lanesMade < CHUNKS_IN_FLIGHT) {
      lanesMade += 1;
      return Promise.resolve(new Uint8Array(CHUNK_BYTES));
    }
    return new Promise((resolve) => laneWaiters.push(resolve));
  }
  function giveLane(lane: Uint8Array<ArrayBuffer>): void {
    const next = laneWaiters.shift();
    if (next) next(lane);
    else idleLanes.push(lane);
  }

  interface Block {
    start: number;
    bytes: Uint8Array;
  }

  // The reads of every upload of this client, one after the other: the web view reads
  // a picked file at about 200–250 MB/s however many reads run (two reads of one file
  // side by side took 1.18–1.33 s for 256 MiB, one at a time 1.29–1.41 s), and two
  // reads far apart in a file left one of them waiting 1.2 s.
  let lastRead: Promise<unknown> = Promise.resolve();

  // The block of `file` at `start`, read after the reads asked for before it. A file
  // that can no longer be read, or reads short, gives FILE_MISSING as a value, so that
  // a block read ahead of its turn never leaves a rejection unhandled.
  function readBlock(file: Blob, start: number): Promise<Block | BackendError> {
    const length = Math.min(BLOCK_BYTES, file.size - start);
    const read = lastRead.then(async (): Promise<Block | BackendError> => {
      try {
        const bytes = new Uint8Array(await file.slice(start, start + length).arrayBuffer());
        if (bytes.length === length) return { start, bytes };
        freeBytes(bytes);
      } catch {
        // an unreadable file: FILE_MISSING below
      }
      return new BackendError('FILE_MISSING', FILE_MISSING_MESSAGE);
    });
    lastRead = read;
    return read;
  }

  // One chunk as `carry` sends it, after the fire-and-forget commands made before it;
  // failures normalised.
  async function sendChunk(carry: () => Promise<unknown>): Promise<unknown> {
    if (pendingFireAndForget > 0) await lastFireAndForget;
    try {
      return await carry();
    } catch (failure) {
      throw normalizeBackendError(failure);
    }
  }

  // A chunk's bytes through the transport's road for bytes, else as base64 in a
  // media_chunk. The transport has copied the bytes once its answer came.
  function bytesChunk(id: string, offset: number, bytes: Uint8Array): () => Promise<unknown> {
    return () => (transport.chunk ? transport.chunk(id, offset, bytes) : transport.transport('media_chunk', { id, offset, data: toBase64(bytes) }));
  }

  // One upload: the file read, media_begin, the chunks one after the other and
  // media_finish. A file the office chose in the shell's chooser is read by the shell,
  // CHOSEN_CHUNK_BYTES at a time as the page asks for them: the web view reads a picked
  // file at a fraction of the rate the core stores it. Any other file is read a block
  // at a time, BLOCKS_AHEAD blocks ahead of the one whose chunks go, each chunk sent
  // only after the answer to the one before, as a copy in its lane's chunk buffer: the
  // road pins a buffer it was given, so that a block handed over itself could no longer
  // be freed. Nothing more is sent once `signal` fired; a failure after media_begin
  // frees the file's blocks and cancels the upload in the background.
  async function upload(address: string, name: string, role: 'public' | 'document', signal?: AbortSignal): Promise<string> {
    let file: Blob;
    try {
      file = await readFile(address);
    } catch {
      throw new BackendError('FILE_MISSING', FILE_MISSING_MESSAGE);
    }
    const pick = transport.pickedFile && transport.pickedChunks && file.size > 0 ? await transport.pickedFile(file).catch(() => null) : null;
    signal?.throwIfAborted();
    const begun = (await send('media_begin', { name, mime: file.type ?? '', role })) as Json;
    const id = begun.id as string;
    let lane: Uint8Array<ArrayBuffer> | null = null;
    let held: Block | null = null;
    // The blocks asked for and not taken yet, in file order.
    const ahead: Promise<Block | BackendError>[] = [];
    let readTo = 0;
    const readAhead = () => {
      while (ahead.length < BLOCKS_AHEAD && readTo < file.size) {
        ahead.push(readBlock(file, readTo));
        readTo += BLOCK_BYTES;
      }
    };
    try {
      if (file.size > 0) {
        lane = await takeLane();
        signal?.throwIfAborted();
        if (pick === null) readAhead();
      }
      for (let at = 0; pick !== null && at < file.size; at += CHOSEN_CHUNK_BYTES) {
        signal?.throwIfAborted();
        const length = Math.min(CHOSEN_CHUNK_BYTES, file.size - at);
        await sendChunk(() => transport.pickedChunks!(pick, id, at, length));
      }
      while (ahead.length > 0) {
        const block: Block | BackendError = await ahead.shift()!;
        if (block instanceof BackendError) throw block;
        held = block;
        readAhead();
        for (let at = 0; at < block.bytes.length; at += CHUNK_BYTES) {
          signal?.throwIfAborted();
          const chunk = block.bytes.subarray(at, at + CHUNK_BYTES);
          lane!.set(chunk);
          await sendChunk(bytesChunk(id, block.start + at, lane!.subarray(0, chunk.length)));
        }
        held = null;
        freeBytes(block.bytes);
      }
      if (lane !== null) {
        giveLane(lane);
        lane = null;
      }
      signal?.throwIfAborted();
      await send('media_finish', { id });
    } catch (failure) {
      if (held !== null) freeBytes(held.bytes);
      // The lane goes back once the blocks read ahead were freed, so that the blocks
      // held stay within the bound.
      if (lane !== null) {
        const taken = lane;
        void Promise.all(ahead).then((blocks) => {
          for (const block of blocks) if (!(block instanceof BackendError)) freeBytes(block.bytes);
          giveLane(taken);
        });
      }
      fireAndForget('media_cancel', { id });
      throw failure;
    }
    return id;
  }

  const isAbort = (failure: unknown) => failure instanceof DOMException && failure.name === 'AbortError';

  /** The media id of a page file, uploading it first unless it is stored or already
   * uploaded; one upload runs per address at a time, and its result is shared. Fails
   * with "FILE_MISSING" for an address that is not a blob or a file that cannot be
   * read, and with the signal's AbortError once `signal` fired. */
  function uploadMedia(address: string, name: string, role: 'public' | 'document', signal?: AbortSignal): Promise<string> {
    let known = mediaIds.get(address);
    // A stored item's address may still wait to be entered.
    if (known === undefined && !address.startsWith('blob:')) {
      enterAddresses(Infinity);
      known = mediaIds.get(address);
    }
    if (known !== undefined) return Promise.resolve(known);
    if (!address.startsWith('blob:')) return Promise.reject(new BackendError('FILE_MISSING', FILE_MISSING_MESSAGE));
    const running = uploads.get(address);
    if (running) {
      // A run stopped by another caller's closed form starts again for this one.
      return running.catch((failure: unknown) => {
        if (isAbort(failure) && !signal?.aborted) return uploadMedia(address, name, role, signal);
        throw failure;
      });
    }
    const started = upload(address, name, role, signal).then(
      (id) => {
        uploads.delete(address);
        mediaIds.set(address, id);
        return id;
      },
      (failure: unknown) => {
        uploads.delete(address);
        throw failure;
      },
    );
    uploads.set(address, started);
    return started;
  }

  function mediaIdsOf(items: InputMediaItem[], role: 'public' | 'document', signal?: AbortSignal): Promise<string[]> {
    return Promise.all(items.map((item) => (item.id ? Promise.resolve(item.id) : uploadMedia(item.url, item.name, role, signal))));
  }

  const client = {
    // ---- start and session facts
    ready(): Promise<void> {
      readyPromise ??= send('bootstrap').then((answer) => {
        const a = isObject(answer) ? answer : {};
        facts = {
          restoreRecovery: (a.restoreRecovery as string | undefined) ?? null,
          returning: facts.returning || a.returning === true,
          otherWindowsLogins: typeof a.otherWindowsLogins === 'number' ? a.otherWindowsLogins : 0,
          deviceInfo: { machineId: a.machineId, schemaVersion: a.schemaVersion },
        };
      });
      return readyPromise;
    },
    restoreRecovery: () => facts.restoreRecovery,
    returning: () => facts.returning,
    otherWindowsLogins: () => facts.otherWindowsLogins,
    deviceInfo: () => ({ ...facts.deviceInfo }),
    usesDefaultCode: () => defaultCode,
    quit: () => transport.quit(),
    /** The address of the shell's card-size picture of `file` when the office chose it
     * in the shell's chooser and the shell makes such pictures; null otherwise. Never
     * rejects. */
    async pickedCardUrl(file: Blob): Promise<string | null> {
      if (!transport.pickedFile || !transport.pickedCardUrl) return null;
      const pick = await transport.pickedFile(file).catch(() => null);
      return pick === null ? null : transport.pickedCardUrl(pick);
    },

    // ---- session and office security
    async login(code: string): Promise<void> {
      afterLogin(await send('session_login', { password: code }));
    },
    async loginPin(pin: string): Promise<void> {
      afterLogin(await send('session_login_pin', { pin }));
    },
    pinStatus: (): Promise<boolean> => sendOr('pin_status', false, (a) => a.set === true),
    async setPin(code: string, pin: string): Promise<void> {
      await send('pin_set', { password: code, pin });
    },
    async clearPin(): Promise<void> {
      await send('pin_clear');
    },
    autoLockMinutes: (): Promise<number> => sendOr('autolock_get', 0, (a) => Number(a.minutes) || 0),
    async setAutoLockMinutes(minutes: number): Promise<void> {
      await send('autolock_set', { minutes });
    },
    lock(): void {
      coreSearch = null;
      fireAndForget('session_lock');
    },
    async authorize(code: string, scope: string): Promise<void> {
      await send('access_authorize', { password: code, scope });
    },
    async granted(scope: string): Promise<boolean> {
      const answer = (await send('access_status', { scope })) as Json;
      return answer.granted === true;
    },
    revoke(scope: string): void {
      fireAndForget('access_revoke', { scope });
    },
    async changePassword(current: string, next: string): Promise<void> {
      await send('password_change', { current, next });
      defaultCode = false;
    },

    // ---- office, rules and audit
    office: () => send('office_get') as Promise<Json>,
    async saveOffice(office: Json): Promise<void> {
      await send('office_save', { office });
    },
    rules: {
      status: (version?: number) => send('rules_status', version === undefined ? {} : { version }) as Promise<Json>,
      accept: (version?: number) => send('rules_accept', version === undefined ? {} : { version }) as Promise<Json>,
    },
    auditLog: (limit = 200) => send('audit_list', { limit }),

    // ---- properties
    async list(): Promise<ListedProperty[]> {
      let decoded: DecodedList;
      try {
        mark('quarn:list-sent');
        const answer = await send('properties_list_compact');
        mark('quarn:list-answered');
        decoded = decodeCompactList(answer);
      } catch (failure) {
        if (!(failure instanceof BackendError) || failure.code !== 'UNKNOWN_COMMAND') throw failure;
        const full = (await send('properties_list')) as Json;
        decoded = {
          properties: (full.properties ?? []) as ListedProperty[],
          media: (isObject(full.media) ? full.media : {}) as Record<string, unknown[]>,
          archiveReasons: (full.archiveReasons ?? {}) as Record<string, string>,
        };
      }
      mediaLists.clear();
      listedMedia = decoded.media;
      unentered.push(Object.values(decoded.media));
      enterLater(ENTER_START_MS);
      archiveReasons.clear();
      for (const [id, reason] of Object.entries(decoded.archiveReasons)) archiveReasons.set(id, reason);
      mark('quarn:list-decoded');
      return decoded.properties;
    },
    async editor(id: string): Promise<{ property: ListedProperty; rate: string | null }> {
      const answer = (await send('property_editor', { id })) as Json;
      mediaLists.set(id, ((answer.media ?? []) as MediaEntry[]).map(pageItem));
      return { property: answer.property as ListedProperty, rate: (answer.rate ?? null) as string | null };
    },
    async owner(id: string) {
      const answer = (await send('property_owner', { id })) as Json;
      return {
        ownerName: answer.ownerName as string,
        ownerPhone: answer.ownerPhone as string,
        documents: [] as PageMediaItem[],
        files: ((answer.files ?? []) as MediaEntry[]).map(pageItem),
      };
    },
    prices: (id: string) => send('property_prices', { id }) as Promise<Json>,
    /** Uploads the input's new `media` (as public media) and then its new `documents`
     * (as private documents), puts their ids in list order in their place and sends
     * `property_save` {id, input}; answers the saved {id, version}. Sends nothing more
     * once `signal` fired (failing with its AbortError); an upload's refusal fails the
     * save before `property_save`. */
    async save(id: string | null | undefined, input: Json, signal?: AbortSignal): Promise<{ id: string; version: number }> {
      const { media, documents, ...rest } = input as Json & { media?: InputMediaItem[]; documents?: InputMediaItem[] };
      const body: Json = { ...rest };
      // Pictures first, then documents; nothing is sent once the form closed.
      signal?.throwIfAborted();
      if (media !== undefined) body.media = await mediaIdsOf(media, 'public', signal);
      signal?.throwIfAborted();
      if (documents !== undefined) body.documents = await mediaIdsOf(documents, 'document', signal);
      signal?.throwIfAborted();
      const answer = (await send('property_save', { id: id ?? null, input: body })) as Json;
      coreSearch = null;
      return { id: answer.id as string, version: answer.version as number };
    },
    async archive(id: string, reason: string): Promise<void> {
      await send('property_archive', { id, reason });
    },
    async restore(id: string): Promise<void> {
      await send('property_restore', { id });
    },
    async removeArchived(id: string, expectedVersion: number): Promise<void> {
      await send('property_remove_archived', { id, expectedVersion });
      // An empty list, not none: the last list's entries would make it again.
      mediaLists.set(id, []);
    },
    media: (id: string): PageMediaItem[] => [...(mediaListOf(id) ?? [])],
    archiveReason: (id: string): string => archiveReasons.get(id) ?? '',
    image: (id: string): string | undefined => mediaListOf(id)?.find((item) => item.kind === 'image')?.url,
    async search(text: string): Promise<Set<string> | null> {
      const query = foldText(text);
      if (query === '') return null;
      const answer = await send('properties_search', { search: text });
      const ids = new Set((Array.isArray(answer) ? answer : []) as string[]);
      coreSearch = { query, ids };
      return ids;
    },
    /** The core's answer for a folded query, when the last search was that query. */
    coreSearchFor(query: string): Set<string> | null {
      return coreSearch !== null && coreSearch.query === query ? coreSearch.ids : null;
    },
    /** True when the property passes the search (the core's answer for the same folded
     * text once it arrived, else the local matcher) and the criteria. Throws the amount
     * reader's message when a criterion's amount does not read. */
    match(property: MatchProperty, search: string, criteria?: Criteria | null): boolean {
      if (search !== lastMatchText) {
        lastMatchText = search;
        lastMatchFolded = foldText(search);
      }
      if (lastMatchFolded !== '') {
        const ids = coreSearch !== null && coreSearch.query === lastMatchFolded ? coreSearch.ids : null;
        if (ids ? !ids.has(property.id) : !localMatch(property, search)) return false;
      }
      return criteriaMatch(property, criteria ?? {}, amounts);
    },
    uploadMedia,

    // ---- client requests and reminders
    clients: () => send('clients_list') as Promise<Json[]>,
    clientsPage: (query: Json) => send('clients_page', { query }) as Promise<Json>,
    clientTwin: (id: string | null, phone: string) => send('client_twin', { id, phone }) as Promise<Json | null>,
    async saveClient(clientRecord: Json): Promise<Json | null> {
      const answer = (await send('client_save', { client: clientRecord })) as Json | null;
      return (answer?.client ?? null) as Json | null;
    },
    /** "same", "alternative" or null: how the listing suits the request. */
    matchClient: (request: ClientRequest, property: MatchProperty) => matchRequest(request, property, amounts),
    async reminders(): Promise<Json> {
      const answer = (await send('reminders_list')) as Json;
      reportCoreToday(isObject(answer) ? answer.today : undefined);
      return answer;
    },
    async setReminder(clientId: string, when: { days: number } | { date: string }, note: string): Promise<Json> {
      const payload = 'days' in when ? { clientId, days: when.days, note } : { clientId, date: when.date, note };
      return ((await send('reminder_set', payload)) as Json).reminder as Json;
    },
    async postponeReminder(clientId: string, days: number): Promise<Json> {
      return ((await send('reminder_postpone', { clientId, days })) as Json).reminder as Json;
    },
    async reminderDone(clientId: string): Promise<void> {
      await send('reminder_done', { clientId });
    },

    // ---- deals and finance
    deals: () => send('deals_list') as Promise<Json>,
    financePage: async (query: Json): Promise<FinancePage> => decodeFinancePage(await send('finance_page', { query })),
    deal: (id: string) => send('deal_get', { id }) as Promise<Json>,
    async closePublic(input: Json): Promise<void> {
      await send('deal_close_public', { input });
    },
    async updateCommission(id: string, input: Json): Promise<void> {
      checkAmount(input.value);
      checkAmount(input.base);
      if (input.collection === 'partial') checkAmount(input.paid);
      await send('commission_update', { id, input });
    },
    async receipt(id: string, amount: string, expectedVersion: number, date: string): Promise<void> {
      checkAmount(amount, EMPTY_AMOUNT_MESSAGE);
      await send('receipt_create', { id, amount, expectedVersion, date: date === '' ? null : date });
    },
    async correctReceipt(id: string, receiptId: string, amount: string, reason: string, expectedVersion: number): Promise<void> {
      checkAmount(amount, EMPTY_CORRECTION_MESSAGE);
      await send('receipt_correct', { id, receiptId, amount, reason, expectedVersion });
    },
    receiptPrinted: (id: string, receiptId: string) => send('receipt_printed', { id, receiptId }) as Promise<Json>,
    async refund(id: string, amount: string, reason: string, expectedVersion: number): Promise<void> {
      checkAmount(amount, EMPTY_AMOUNT_MESSAGE);
      await send('refund_create', { id, amount, reason, expectedVersion });
    },
    async relist(id: string, reason: string, date: string, relistOptions?: Json): Promise<void> {
      await send('deal_relist', { id, reason, date, options: relistOptions ?? { kind: 'available' } });
    },

    // ---- backups, media files and diagnostics; a cancelled dialog answers null
    backups: {
      create: () => send('backup_create', { path: '' }) as Promise<Json | null>,
      inspect: (path?: string) => send('backup_inspect', { path: path ?? '' }) as Promise<Json | null>,
      async restore(path?: string): Promise<Json | null> {
        const answer = (await send('backup_restore', { path: path ?? '' })) as Json | null;
        if (answer !== null) {
          mediaLists.clear();
          listedMedia = {};
          archiveReasons.clear();
          mediaIds.clear();
          unentered.length = 0;
          unenteredAt = 0;
        }
        return answer;
      },
      list: () => send('backup_list') as Promise<Json[]>,
      status: () => send('backup_status') as Promise<Json>,
    },
    async mediaExport(id: string): Promise<boolean> {
      const answer = (await send('media_export', { id, path: '' })) as Json | null;
      return answer?.saved === true;
    },
    async mediaExportPhotos(id: string): Promise<number | null> {
      const answer = (await send('media_export_photos', { id, path: '' })) as Json | null;
      return answer === null ? null : (answer.saved as number);
    },
    async diagnosticsExport(): Promise<{ path: string; bytes: number } | null> {
      const answer = (await send('diagnostics_export', { path: '' })) as Json | null;
      return answer?.saved === true ? { path: answer.path as string, bytes: answer.bytes as number } : null;
    },

    /** Sets the handler that asks for the office code again; answers a function that
     * removes it while it is still the one set. */
    setReauthorizeHandler(handler: ReauthorizeHandler): () => void {
      reauthorize = handler;
      return () => {
        if (reauthorize === handler) reauthorize = null;
      };
    },
  };

  // One prompt for refusals that overlap; a refusal after it settled asks again.
  function askAgain(handler: ReauthorizeHandler): Promise<boolean> {
    prompt ??= Promise.resolve()
      .then(handler)
      .then(
        (answer) => answer === true,
        () => false,
      )
      .finally(() => {
        prompt = null;
      });
    return prompt;
  }

  function reauthorizing<A extends unknown[], R>(method: (...args: A) => Promise<R>): (...args: A) => Promise<R> {
    return async (...args: A) => {
      try {
        return await method(...args);
      } catch (failure) {
        const handler = reauthorize;
        if (!(failure instanceof BackendError) || failure.code !== 'FORBIDDEN' || handler === null) throw failure;
        if (!(await askAgain(handler))) throw failure;
        return method(...args);
      }
    };
  }

  client.updateCommission = reauthorizing(client.updateCommission);
  client.receipt = reauthorizing(client.receipt);
  client.correctReceipt = reauthorizing(client.correctReceipt);
  client.refund = reauthorizing(client.refund);
  client.relist = reauthorizing(client.relist);
  return client;
}

export type Backend = ReturnType<typeof createBackend>;

// ---- the desktop transport -----------------------------------------------------------

/** The shell's command entry as the page sees it: a shell command name and its
 * arguments in, a promise of the answer out (rejected with the refusal object). */
export type ShellInvoke = (command: string, args: Json) => Promise<unknown>;

/** The shell's bridge object: `invoke` for every shell command, its own quarn_call, and
 * quarn_chunk, the road that carries a chunk's bytes where the shell has it. */
export interface ShellBridge {
  invoke: ShellInvoke;
  quarn_call?: (command: string, payload: unknown) => Promise<unknown>;
  quarn_chunk?: (id: string, offset: number, bytes: Uint8Array) => Promise<unknown>;
  videoBase?: unknown;
}

const globalBridge = (): ShellBridge | undefined => (globalThis as { __QUARN__?: ShellBridge }).__QUARN__;

// The shell's script puts its bridge on the page's global object before the pages
// load. When it is missing, the call throws a TypeError: a transport failure.
function shellInvoke(command: string, args: Json): Promise<unknown> {
  return globalBridge()!.invoke(command, args);
}

// The base of the shell's loopback video server, "http://127.0.0.1:<port>/<secret>";
// null when the bridge names none (the server did not start, or no shell).
function shellVideoBase(): string | null {
  const base = (globalThis as { __QUARN__?: ShellBridge }).__QUARN__?.videoBase;
  return typeof base === 'string' && base !== '' ? base : null;
}

// The origin of the shell's media scheme.
function schemeBase(): string {
  const windows = typeof navigator !== 'undefined' && navigator.userAgent.includes('Windows');
  return windows ? 'http://quarn.localhost' : 'quarn://localhost';
}

/** The transport over the shell: `quarn_call` for every core command (a chunk's bytes
 * through the bridge's quarn_chunk where it has one), `quarn_exit` to quit, and media
 * addresses, a chosen file's card picture among them. Videos come from the shell's loopback video server
 * when it runs, as the web view's player cannot read a custom scheme; everything
 * else (and videos without that server) from the custom scheme "quarn" (its HTTP
 * form on Windows, where the web view maps custom schemes to http://<scheme>.localhost). */
export function createDesktopTransport(
  invoke: ShellInvoke = shellInvoke,
  videoBase: () => string | null = shellVideoBase,
  bridge: () => ShellBridge | undefined = invoke === shellInvoke ? globalBridge : () => undefined,
): Transport {
  return {
    // Async so that a synchronous throw of the bridge arrives as a rejection.
    transport: async (command, payload) => {
      const road = bridge()?.quarn_call;
      return road ? road(command, payload) : invoke('quarn_call', { command, payload });
    },
    chunk: async (id, offset, bytes) => {
      const road = bridge()?.quarn_chunk;
      if (road) return road(id, offset, bytes);
      return invoke('quarn_call', { command: 'media_chunk', payload: { id, offset, data: toBase64(bytes) } });
    },
    // A shell without quarn_picked_file refuses it: the page then reads the file itself.
    pickedFile: async (file) => {
      if (typeof File !== 'function' || !(file instanceof File)) return null;
      try {
        const pick = await invoke('quarn_picked_file', { name: file.name, size: file.size, lastModified: file.lastModified });
        return typeof pick === 'number' ? pick : null;
      } catch {
        return null;
      }
    },
    pickedChunks: async (pick, id, offset, length) => invoke('quarn_picked_chunks', { pick, id, offset, length }),
    pickedCardUrl: (pick) => `${schemeBase()}/picked/${pick}?size=card`,
    quit() {
      void Promise.resolve()
        .then(() => invoke('quarn_exit', {}))
        .catch(() => undefined);
    },
    mediaUrl(id, kind = 'image') {
      const videos = kind === 'video' ? videoBase() : null;
      if (videos !== null) return `${videos}/media/${id}`;
      return `${schemeBase()}/media/${id}`;
    },
  };
}

/** The pages' one client, made when the page library loads. */
export const backend = createBackend(createDesktopTransport());

/** Sets the handler that asks the user for the office code again after "FORBIDDEN";
 * answers a function that removes it while it is still the one set. */
export function setReauthorizeHandler(handler: ReauthorizeHandler): () => void {
  return backend.setReauthorizeHandler(handler);
}
