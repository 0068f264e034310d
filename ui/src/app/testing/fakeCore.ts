// An in-memory core for the page tests: the commands of the first journey (start,
// sign-in, rules, the property list, archive, restore, permanent delete and section
// grants), adding a property and the chunked media upload, answered the way the core
// answers them, refusals included.

import { emptySpecifications } from '../../lib';
import type { ListingState, Offer, Specifications, TransactionType } from '../../lib';
import type { Transport } from '../../lib/backend';

export interface FakeProperty {
  id: string;
  version: number;
  createdAt: string;
  updatedAt: string | null;
  specifications: Specifications;
  offer: Offer;
  state: ListingState;
  archiveReason?: string;
}

/** A media file as the fake core holds it: staging while chunks arrive, then staged,
 * attached once a save names it. */
export interface FakeMedia {
  id: string;
  name: string;
  mime: string;
  role: string;
  bytes: number;
  status: 'staging' | 'staged' | 'attached';
  propertyId?: string;
}

export interface FakeCoreOptions {
  initialCode?: string;
  pin?: string | null;
  returning?: boolean;
  rulesVersion?: number;
  restoreRecovery?: string | null;
}

const WRONG = 'الرمز غير صحيح. أعد المحاولة.';
const WRONG_SECTION = 'الرمز غير صحيح. لم يُفتح القسم.';

function refusal(code: string, message: string): { code: string; message: string } {
  return { code, message };
}

let counter = 0;

/** A property id in the core's form, unique within a test run. */
export function fakeId(n = ++counter): string {
  const hex = n.toString(16).padStart(12, '0');
  return `${hex.slice(0, 8)}-1111-4222-8333-${hex}`;
}

/** A listed property with the given offer and specifications. */
export function makeProperty(
  n: number,
  offer: Partial<Offer> = {},
  spec: Partial<Specifications> = {},
  state: ListingState = { kind: 'listed', marketStatus: 'available' },
): FakeProperty {
  return {
    id: fakeId(),
    version: 1,
    createdAt: new Date(Date.UTC(2025, 1, 1) + n * 3_600_000).toISOString(), // later n, newer
    updatedAt: null,
    specifications: { ...emptySpecifications(), district: `حي ${n}`, areaSqm: String(100 + n), ...spec },
    offer: { transactionType: 'sale' as TransactionType, askingPrice: `${(n + 1) * 1000000}.000`, rentPaymentPeriod: null, ...offer },
    state,
  };
}

export class FakeCore {
  readonly calls: { command: string; payload: Record<string, unknown> }[] = [];
  properties: FakeProperty[] = [];
  office = { name: 'مكتب الرافدين', phone: '', address: '', footer: '', initialized: true };
  code: string;
  pin: string | null;
  pinFailures = 0;
  failures = 0;
  blocked = false;
  used: boolean;
  rulesVersion: number;
  rulesAcceptedAt: string | null = null;
  restoreRecovery: string | null;
  unlocked = false;
  grants = new Set<string>();
  /** Commands that fail in transport (as if the bridge could not be reached). */
  unreachable = new Set<string>();
  /** Commands refused with the given refusal, whatever their payload. */
  refusals = new Map<string, { code: string; message: string }>();
  /** The public media of each property id, as the property list carries them. */
  media: Record<string, unknown[]> = {};
  /** Answers a test puts in place of this core's own, by command name. */
  handlers: Record<string, (payload: Record<string, unknown>) => unknown> = {};
  /** The uploaded files by media id. */
  uploads = new Map<string, FakeMedia>();
  /** Property id -> its public media ids, the cover first; and its private documents. */
  publicMedia = new Map<string, string[]>();
  documents = new Map<string, string[]>();
  owners = new Map<string, { name: string; phone: string }>();
  floors = new Map<string, string | null>();
  rates = new Map<string, string | null>();
  /** Commands that answer only once their promise settled (to hold an upload midway). */
  holdUntil = new Map<string, Promise<unknown>>();
  /** Refusals the next commands of a name answer, once each. */
  refuseNext = new Map<string, { code: string; message: string }[]>();
  /** A refusal for the chunk of an upload (by its file name) at an offset, or null. */
  refuseChunk: (name: string, offset: number) => { code: string; message: string } | null = () => null;

  constructor(options: FakeCoreOptions = {}) {
    this.code = options.initialCode ?? '1234';
    this.initialCode = options.initialCode ?? '1234';
    this.pin = options.pin ?? null;
    this.used = options.returning ?? false;
    this.rulesVersion = options.rulesVersion ?? 0;
    this.restoreRecovery = options.restoreRecovery ?? null;
  }

  private readonly initialCode: string;

  /** The transport the backend client sends through. */
  transport(): Transport {
    return {
      transport: async (command, payload) => {
        const body = (payload ?? {}) as Record<string, unknown>;
        this.calls.push({ command, payload: body });
        if (this.unreachable.has(command)) throw new TypeError('bridge unreachable');
        await this.holdUntil.get(command);
        const refused = this.refusals.get(command);
        if (refused) throw refused;
        return this.answer(command, body);
      },
      quit: () => undefined,
      mediaUrl: (id) => `quarn://localhost/media/${id}`,
    };
  }

  /** The names of the commands sent so far, in order. */
  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  private find(id: unknown): FakeProperty {
    const found = this.properties.find((p) => p.id === id);
    if (!found) throw refusal('NOT_FOUND', 'العقار غير موجود.');
    return found;
  }

  private requireSession(): void {
    if (!this.unlocked) throw refusal('SESSION_LOCKED', 'البرنامج مقفل. أدخل رمز المكتب.');
  }

  private checkCode(typed: unknown, wrong: string): void {
    if (this.blocked) throw refusal('RATE_LIMITED', 'محاولات كثيرة. انتظر 30 ثانية ثم أعد المحاولة.');
    if (typed === this.code) {
      this.failures = 0;
      return;
    }
    this.failures += 1;
    if (this.failures >= 5) this.blocked = true;
    throw refusal('PASSWORD_INVALID', wrong);
  }

  private compactList() {
    const specKeys = Object.keys(emptySpecifications());
    return {
      format: 1,
      specKeys,
      rows: this.properties.map((p) => {
        const s = p.state;
        const state =
          s.kind === 'listed'
            ? ['listed', s.marketStatus]
            : s.kind === 'archived'
              ? ['archived', s.archiveId]
              : ['closed', s.currentDealId, s.transactionType];
        const { transactionType, askingPrice, rentPaymentPeriod, ...rest } = p.offer;
        return [
          p.id,
          p.version,
          p.createdAt,
          p.updatedAt,
          state,
          [transactionType, askingPrice, rentPaymentPeriod, rest],
          ...specKeys.map((k) => p.specifications[k as keyof Specifications]),
        ];
      }),
      media: {
        ...this.media,
        ...Object.fromEntries([...this.publicMedia].map(([id, list]) => [id, list.map((m) => this.mediaEntry(m))])),
      },
      archiveReasons: Object.fromEntries(
        this.properties.filter((p) => p.archiveReason !== undefined).map((p) => [p.id, p.archiveReason]),
      ),
    };
  }

  private mediaEntry(id: string) {
    const m = this.uploads.get(id)!;
    return [m.id, m.name, m.mime.startsWith('video/') ? 'video' : 'image', m.mime, m.bytes, 'ready'];
  }

  private staged(id: unknown, wanted: FakeMedia['status']): FakeMedia {
    const found = this.uploads.get(String(id));
    if (!found || found.status !== wanted) throw refusal('NOT_FOUND', 'الملف غير موجود.');
    return found;
  }

  // Attaches the listed media to the property; a medium that is not staged (or already
  // this property's) is refused.
  private attach(propertyId: string, ids: unknown, role: string): string[] {
    const list = (Array.isArray(ids) ? ids : []).map(String);
    for (const id of list) {
      const m = this.uploads.get(id);
      const ours = m?.status === 'attached' && m.propertyId === propertyId;
      if (!m || m.role !== role || (!ours && m.status !== 'staged')) throw refusal('VALIDATION_ERROR', 'أحد الملفات غير صالح للحفظ.');
    }
    for (const id of list) Object.assign(this.uploads.get(id)!, { status: 'attached', propertyId });
    return list;
  }

  private saveProperty(p: Record<string, unknown>) {
    this.requireSession();
    const input = (p.input ?? {}) as Record<string, unknown>;
    const specifications = { ...emptySpecifications(), ...(input.specifications as Partial<Specifications>) };
    const offer = input.offer as Offer;
    const others = this.properties.filter((x) => x.id !== p.id);
    const plot = (s: Specifications) => `${s.sectionNumber ?? ''}/${s.plotNumber ?? ''}`;
    if (specifications.plotNumber && specifications.sectionNumber && others.some((x) => plot(x.specifications) === plot(specifications))) {
      throw refusal('DUPLICATE', 'رقم القطعة مسجّل داخل هذه المقاطعة. عدّل السجل الموجود أو استرجعه بدلاً من تكراره.');
    }
    if (p.id !== null && p.id !== undefined) return this.editProperty(this.find(p.id), input, specifications, offer);
    const id = fakeId();
    const media = this.attach(id, input.media, 'public');
    const documents = this.attach(id, input.documents, 'document');
    const now = new Date().toISOString();
    this.properties.unshift({ id, version: 1, createdAt: now, updatedAt: null, specifications, offer, state: { kind: 'listed', marketStatus: (input.marketStatus as never) ?? 'available' } });
    this.publicMedia.set(id, media);
    this.documents.set(id, documents);
    this.owners.set(id, { name: String(input.ownerName ?? ''), phone: String(input.ownerPhone ?? '') });
    return { id, version: 1 };
  }

  // An edit as the core checks it: the version first, then the grants its keys need.
  private editProperty(found: FakeProperty, input: Record<string, unknown>, specifications: Specifications, offer: Offer) {
    if (input.expectedVersion !== found.version) throw refusal('VERSION_CONFLICT', 'تغيّر العقار. افتح آخر نسخة قبل التعديل.');
    const id = found.id;
    const changed = offer.transactionType !== found.offer.transactionType || offer.rentPaymentPeriod !== found.offer.rentPaymentPeriod;
    if ((changed || 'floorPrice' in input) && !this.grants.has(`prices:${id}`)) throw refusal('FORBIDDEN', 'أدخل رمز المكتب لتغيير الأسعار.');
    if (('ownerName' in input || 'documents' in input) && !this.grants.has(`owner:${id}`)) throw refusal('FORBIDDEN', 'أدخل رمز المكتب لبيانات المالك.');
    this.publicMedia.set(id, this.attach(id, input.media, 'public'));
    if ('documents' in input) this.documents.set(id, this.attach(id, input.documents, 'document'));
    if ('ownerName' in input) this.owners.set(id, { name: String(input.ownerName), phone: String(input.ownerPhone ?? '') });
    if ('floorPrice' in input) this.floors.set(id, (input.floorPrice as string | null) ?? null);
    else if (changed) this.floors.delete(id);
    this.rates.set(id, (input.commissionRate as string | null) ?? null);
    Object.assign(found, { specifications, offer, version: found.version + 1, updatedAt: new Date().toISOString() });
    return { id, version: found.version };
  }

  private requireGrant(scope: string): void {
    this.requireSession();
    if (!this.grants.has(scope)) throw refusal('FORBIDDEN', 'أدخل رمز المكتب للمتابعة.');
  }

  private answer(command: string, p: Record<string, unknown>): unknown {
    const refused = this.refuseNext.get(command)?.shift();
    if (refused) throw refused;
    if (this.handlers[command]) return this.handlers[command](p);
    switch (command) {
      case 'property_save':
        return this.saveProperty(p);
      case 'media_begin': {
        this.requireSession();
        const mime = String(p.mime ?? '');
        const ok = p.role === 'document' ? mime.startsWith('image/') : /^(image|video)\//.test(mime);
        if (!ok) throw refusal('FILE_UNSUPPORTED', 'نوع الملف غير مدعوم.');
        const id = fakeId();
        this.uploads.set(id, { id, name: String(p.name), mime, role: String(p.role), bytes: 0, status: 'staging' });
        return { id };
      }
      case 'media_chunk': {
        this.requireSession();
        const m = this.staged(p.id, 'staging');
        const refused = this.refuseChunk(m.name, Number(p.offset));
        if (refused) throw refused;
        const size = atob(String(p.data)).length;
        if (p.offset === m.bytes - size && size > 0) return { written: m.bytes }; // a repeated last chunk
        if (p.offset !== m.bytes) throw refusal('UPLOAD_OFFSET', 'انقطع رفع الملف. أعد الحفظ.');
        m.bytes += size;
        return { written: m.bytes };
      }
      case 'media_finish': {
        this.requireSession();
        const m = this.staged(p.id, 'staging');
        m.status = 'staged';
        return { id: m.id, name: m.name, kind: m.mime.startsWith('video/') ? 'video' : 'image', mime: m.mime, bytes: m.bytes, availability: 'ready' };
      }
      case 'media_cancel': {
        const m = this.uploads.get(String(p.id));
        if (m && m.status !== 'attached') this.uploads.delete(m.id);
        return {};
      }
      case 'bootstrap':
        return {
          restoreRecovery: this.restoreRecovery,
          returning: this.used,
          otherWindowsLogins: 0,
          machineId: 'test-machine',
          schemaVersion: 4,
          unlocked: this.unlocked,
        };
      case 'pin_status':
        return { set: this.pin !== null };
      case 'session_login':
        this.checkCode(p.password, WRONG);
        this.unlocked = true;
        this.used = true;
        return { defaultCode: p.password === this.initialCode, epoch: 1 };
      case 'session_login_pin':
        if (this.pin === null || p.pin !== this.pin) {
          this.pinFailures += 1;
          if (this.pinFailures >= 5) this.pin = null;
          throw refusal('PASSWORD_INVALID', WRONG);
        }
        this.unlocked = true;
        this.used = true;
        return { defaultCode: false, epoch: 1 };
      case 'session_lock':
        this.unlocked = false;
        this.grants.clear();
        return {};
      case 'rules_status':
        return {
          required: this.rulesVersion < 2,
          version: this.rulesVersion,
          acceptedAt: this.rulesAcceptedAt,
        };
      case 'rules_accept':
        this.requireSession();
        this.rulesVersion = 2;
        this.rulesAcceptedAt = '2025-03-01T22:30:00Z'; // already 2 March in Baghdad
        return { version: 2, acceptedAt: this.rulesAcceptedAt };
      case 'office_get':
        this.requireSession();
        return this.office;
      case 'properties_list_compact':
        this.requireSession();
        return this.compactList();
      case 'properties_search': {
        this.requireSession();
        const text = String(p.search ?? '').trim();
        return this.properties.filter((x) => x.specifications.district.includes(text)).map((x) => x.id);
      }
      case 'property_editor':
        this.requireSession();
        return {
          property: { ...this.find(p.id), images: [], video: null },
          rate: this.rates.get(String(p.id)) ?? null,
          media: (this.publicMedia.get(String(p.id)) ?? []).map((m) => {
            const [id, name, kind, mime, bytes, availability] = this.mediaEntry(m);
            return { id, name, kind, mime, bytes, availability };
          }),
        };
      case 'property_owner': {
        const found = this.find(p.id);
        this.requireGrant(`owner:${found.id}`);
        const owner = this.owners.get(found.id) ?? { name: '', phone: '' };
        const files = (this.documents.get(found.id) ?? []).map((m) => {
          const [id, name, kind, mime, bytes, availability] = this.mediaEntry(m);
          return { id, name, kind, mime, bytes, availability };
        });
        return { documents: [], files, ownerName: owner.name, ownerPhone: owner.phone };
      }
      case 'property_prices': {
        const found = this.find(p.id);
        this.requireGrant(`prices:${found.id}`);
        return { advertisedPrice: found.offer.askingPrice, floorPrice: this.floors.get(found.id) ?? null };
      }
      case 'property_archive': {
        this.requireSession();
        const found = this.find(p.id);
        const reason = String(p.reason ?? '').trim();
        if (!reason) throw { code: 'VALIDATION_ERROR', message: 'اكتب سبب الأرشفة.', fieldErrors: { reason: 'اكتب سبب الأرشفة.' } };
        if (found.state.kind !== 'listed') throw refusal('VALIDATION_ERROR', 'العقار ليس معروضاً.');
        found.state = { kind: 'archived', archiveId: fakeId(), marketStatus: found.state.marketStatus };
        found.archiveReason = reason;
        found.version += 1;
        return { id: found.id, version: found.version };
      }
      case 'property_restore': {
        this.requireSession();
        const found = this.find(p.id);
        if (found.state.kind !== 'archived') throw refusal('VALIDATION_ERROR', 'العقار ليس في الأرشيف.');
        found.state = { kind: 'listed', marketStatus: found.state.marketStatus ?? 'available' };
        delete found.archiveReason;
        found.version += 1;
        return { id: found.id, version: found.version };
      }
      case 'property_remove_archived': {
        this.requireSession();
        const found = this.find(p.id);
        if (!this.grants.has(`delete:${found.id}`)) throw refusal('FORBIDDEN', 'أدخل رمز المكتب لحذف العقار.');
        if (found.version !== p.expectedVersion) throw refusal('VERSION_CONFLICT', 'تغيّر العقار منذ فتحه. أعد المحاولة.');
        this.grants.delete(`delete:${found.id}`);
        this.properties = this.properties.filter((x) => x !== found);
        return {};
      }
      case 'access_authorize':
        this.requireSession();
        this.checkCode(p.password, WRONG_SECTION);
        this.grants.add(String(p.scope));
        return {};
      case 'access_status':
        return { granted: String(p.scope) === 'finance' && this.grants.has('finance') };
      case 'access_revoke':
        this.grants.delete(String(p.scope));
        return {};
      default:
        throw refusal('UNKNOWN_COMMAND', 'أمر غير معروف.');
    }
  }
}
