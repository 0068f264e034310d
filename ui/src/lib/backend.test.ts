import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BackendError,
  BLOCK_BYTES,
  BLOCKS_AHEAD,
  BLOCKS_HELD,
  CHOSEN_CHUNK_BYTES,
  CHUNK_BYTES,
  CHUNKS_IN_FLIGHT,
  INTERNAL_MESSAGE,
  NETWORK_MESSAGE,
  createBackend,
  createDesktopTransport,
  holdPageFile,
  decodeFinancePage,
  normalizeBackendError,
  releasePageFile,
  toBase64,
  type Transport,
} from './backend';

type Answer = (payload: any, attempt: number) => unknown;

// A fake bridge: records every call and answers by command; an answer function may
// throw (or return a rejected promise) to refuse or to fail in transport.
function fakeTransport(answers: Record<string, Answer> = {}) {
  const calls: { command: string; payload: any }[] = [];
  const attempts = new Map<string, number>();
  const transport: Transport = {
    async transport(command, payload) {
      calls.push({ command, payload });
      const n = (attempts.get(command) ?? 0) + 1;
      attempts.set(command, n);
      const answer = answers[command];
      return answer ? answer(payload, n) : {};
    },
    quit: vi.fn(),
    mediaUrl: (id) => `quarn://localhost/media/${id}`,
  };
  return { transport, calls, names: () => calls.map((c) => c.command) };
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const transportFailure = () => new TypeError('Failed to fetch');

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('sending commands', () => {
  it('retries a write after 400 ms and 800 ms with the same operation id', async () => {
    vi.useFakeTimers();
    const fake = fakeTransport({
      reminder_done: (_p, n) => {
        if (n < 3) throw transportFailure();
        return {};
      },
    });
    const client = createBackend(fake.transport);
    let settled = false;
    const done = client.reminderDone('c1').then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(799);
    expect(fake.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(settled).toBe(true);
    expect(fake.calls).toHaveLength(3);
    const ids = fake.calls.map((c) => c.payload.operationId);
    expect(ids[0]).toMatch(UUID_V4);
    expect(new Set(ids).size).toBe(1);
    expect(fake.calls[0].payload).toEqual({ clientId: 'c1', operationId: ids[0] });
  });

  it('gives up after the third transport failure of a write and answers NETWORK_UNAVAILABLE', async () => {
    vi.useFakeTimers();
    const fake = fakeTransport({
      office_save: () => {
        throw transportFailure();
      },
    });
    const failure = createBackend(fake.transport)
      .saveOffice({ name: 'x' })
      .catch((e) => e);
    await vi.advanceTimersByTimeAsync(5000);
    const error = await failure;
    expect(error).toBeInstanceOf(BackendError);
    expect(error.code).toBe('NETWORK_UNAVAILABLE');
    expect(fake.calls).toHaveLength(3);
  });

  it('gives each new write call a fresh operation id', async () => {
    const fake = fakeTransport();
    const client = createBackend(fake.transport);
    await client.reminderDone('a');
    await client.reminderDone('a');
    expect(fake.calls[0].payload.operationId).not.toBe(fake.calls[1].payload.operationId);
  });

  it('does not retry a read whose transport failed, nor a write the core refused', async () => {
    const fake = fakeTransport({
      office_get: () => {
        throw transportFailure();
      },
      office_save: () => Promise.reject({ code: 'VALIDATION_ERROR', message: 'أحد حقول بيانات المكتب أطول من المسموح.' }),
    });
    const client = createBackend(fake.transport);
    const read = await client.office().catch((e) => e);
    expect(read).toMatchObject({ name: 'BackendError', code: 'NETWORK_UNAVAILABLE', message: NETWORK_MESSAGE });
    const write = await client.saveOffice({}).catch((e) => e);
    expect(write.code).toBe('VALIDATION_ERROR');
    expect(fake.names()).toEqual(['office_get', 'office_save']);
    expect(fake.calls[0].payload).toEqual({});
  });

  it('sends a read payload unchanged, without an operation id', async () => {
    const fake = fakeTransport();
    await createBackend(fake.transport).granted('finance');
    expect(fake.calls[0].payload).toEqual({ scope: 'finance' });
  });

  it('makes a version-4 id from getRandomValues when randomUUID is missing', async () => {
    const real = globalThis.crypto;
    vi.stubGlobal('crypto', { getRandomValues: (a: Uint8Array) => real.getRandomValues(a) });
    try {
      const fake = fakeTransport();
      await createBackend(fake.transport).reminderDone('c');
      expect(fake.calls[0].payload.operationId).toMatch(UUID_V4);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('fire-and-forget commands', () => {
  it('sends a lock made before a login to the bridge first', async () => {
    let releaseLock!: () => void;
    const fake = fakeTransport({
      session_lock: () => new Promise<void>((resolve) => (releaseLock = resolve)).then(() => ({})),
      session_login: () => ({ epoch: 2, defaultCode: true }),
    });
    const client = createBackend(fake.transport);
    client.lock();
    const login = client.login('1234');
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.names()).toEqual(['session_lock']);
    releaseLock();
    await login;
    expect(fake.names()).toEqual(['session_lock', 'session_login']);
    expect(client.usesDefaultCode()).toBe(true);
    expect(client.returning()).toBe(true);
  });

  it('keeps fire-and-forget commands in order, retries a failure once after 50 ms, then only warns', async () => {
    vi.useFakeTimers();
    const fake = fakeTransport({
      access_revoke: () => Promise.reject({ code: 'INTERNAL', message: 'خطأ' }),
    });
    const client = createBackend(fake.transport);
    client.revoke('finance');
    client.lock();
    const later = client.granted('office');
    await vi.advanceTimersByTimeAsync(49);
    expect(fake.names()).toEqual(['access_revoke']);
    await vi.advanceTimersByTimeAsync(1);
    await later;
    expect(fake.names()).toEqual(['access_revoke', 'access_revoke', 'session_lock', 'access_status']);
    expect(console.warn).toHaveBeenCalledWith('[quarn] access_revoke was not applied by the core', expect.any(BackendError));
  });
});

describe('normalizeBackendError', () => {
  it.each([
    ['an empty code', { code: '', message: 'failed' }, 'INTERNAL', INTERNAL_MESSAGE],
    ['an English message', { code: 'VERSION_CONFLICT', message: 'stale' }, 'VERSION_CONFLICT', INTERNAL_MESSAGE],
    ['an Arabic refusal', { code: 'FORBIDDEN', message: 'القسم مغلق.' }, 'FORBIDDEN', 'القسم مغلق.'],
    ['an Arabic text', 'تعذر الحفظ.', 'INTERNAL', 'تعذر الحفظ.'],
    ['an English text', 'boom', 'INTERNAL', INTERNAL_MESSAGE],
    ['a transport TypeError', new TypeError('Load failed'), 'NETWORK_UNAVAILABLE', NETWORK_MESSAGE],
    ['another error', new Error('x'), 'NETWORK_UNAVAILABLE', NETWORK_MESSAGE],
    ['no value', undefined, 'NETWORK_UNAVAILABLE', NETWORK_MESSAGE],
  ])('%s', (_what, value, code, message) => {
    const error = normalizeBackendError(value);
    expect(error).toBeInstanceOf(BackendError);
    expect(error.name).toBe('BackendError');
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it('keeps only the Arabic field errors, in order, and passes a BackendError unchanged', () => {
    const error = normalizeBackendError({
      code: 'VALIDATION_ERROR',
      message: 'راجع الحقول.',
      fieldErrors: { district: 'اكتب اسم الحي.', areaSqm: 'bad area', plotNumber: 'رقم القطعة مستخدم.' },
      retryAfter: 30,
    });
    expect(error.fieldErrors).toEqual({ district: 'اكتب اسم الحي.', plotNumber: 'رقم القطعة مستخدم.' });
    expect(Object.keys(error.fieldErrors!)).toEqual(['district', 'plotNumber']);
    expect(normalizeBackendError(error)).toBe(error);
    expect(normalizeBackendError({ code: 'X', message: 'خطأ', fieldErrors: ['a'] }).fieldErrors).toBeUndefined();
  });

  it('logs refusals without Arabic and failures that are not transport errors', () => {
    normalizeBackendError({ code: 'X', message: 'nope' });
    expect(console.error).toHaveBeenCalledWith('[quarn] backend refusal without an Arabic message', expect.anything());
    normalizeBackendError('boom');
    expect(console.error).toHaveBeenCalledWith('[quarn] backend call failed:', 'boom');
    const error = new Error('x');
    normalizeBackendError(error);
    expect(console.error).toHaveBeenCalledWith('[quarn] backend call failed', error);
    vi.mocked(console.error).mockClear();
    normalizeBackendError(new TypeError('t'));
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe('uploads', () => {
  function uploadClient(size: number, answers: Record<string, Answer> = {}) {
    const fake = fakeTransport({ media_begin: () => ({ id: 'm-new' }), ...answers });
    const blob = new Blob([new Uint8Array(size).fill(7)], { type: 'image/jpeg' });
    const client = createBackend(fake.transport, { readFile: async () => blob });
    return { fake, client };
  }

  it("sends a chunk's bytes themselves through the transport's road for bytes", async () => {
    const fake = fakeTransport({ media_begin: () => ({ id: 'm-new' }) });
    const sent: [string, number, number[]][] = [];
    fake.transport.chunk = async (id, offset, bytes) => {
      sent.push([id, offset, [...bytes.subarray(0, 2)]]);
      return { written: offset + bytes.length };
    };
    const file = new Uint8Array(CHUNK_BYTES + 2).fill(9);
    file[CHUNK_BYTES] = 1;
    const client = createBackend(fake.transport, { readFile: async () => new Blob([file]) });
    expect(await client.uploadMedia('blob:a', 'a.jpg', 'public')).toBe('m-new');
    expect(sent).toEqual([['m-new', 0, [9, 9]], ['m-new', CHUNK_BYTES, [1, 9]]]);
    expect(fake.names()).toEqual(['media_begin', 'media_finish']);
  });

  it.each([
    [0, []],
    [CHUNK_BYTES, [[0, CHUNK_BYTES]]],
    [CHUNK_BYTES + 1, [[0, CHUNK_BYTES], [CHUNK_BYTES, 1]]],
    [2.5 * CHUNK_BYTES, [[0, CHUNK_BYTES], [1048576, CHUNK_BYTES], [2097152, 524288]]],
  ])('sends %i bytes in chunks %j', async (size, expected) => {
    const { fake, client } = uploadClient(size);
    expect(await client.uploadMedia('blob:a', 'a.jpg', 'public')).toBe('m-new');
    const chunks = fake.calls.filter((c) => c.command === 'media_chunk');
    expect(chunks.map((c) => [c.payload.offset, Buffer.from(c.payload.data, 'base64').length])).toEqual(expected);
    expect(fake.names()[0]).toBe('media_begin');
    expect(fake.calls[0].payload).toEqual({ name: 'a.jpg', mime: 'image/jpeg', role: 'public' });
    expect(fake.names().at(-1)).toBe('media_finish');
    expect(fake.calls.every((c) => !('operationId' in c.payload))).toBe(true);
  });

  it('cancels a failed upload and uploads again next time; shares one in flight', async () => {
    const { fake, client } = uploadClient(10, {
      media_chunk: (_p, n) => (n === 1 ? Promise.reject({ code: 'UPLOAD_OFFSET', message: 'خطأ في الرفع.' }) : {}),
    });
    const first = await client.uploadMedia('blob:a', 'a.jpg', 'public').catch((e) => e);
    expect(first.code).toBe('UPLOAD_OFFSET');
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls.find((c) => c.command === 'media_cancel')?.payload).toEqual({ id: 'm-new' });
    const [a, b] = await Promise.all([
      client.uploadMedia('blob:a', 'a.jpg', 'public'),
      client.uploadMedia('blob:a', 'a.jpg', 'public'),
    ]);
    expect([a, b]).toEqual(['m-new', 'm-new']);
    expect(fake.names().filter((n) => n === 'media_begin')).toHaveLength(2);
    await client.uploadMedia('blob:a', 'a.jpg', 'public');
    expect(fake.names().filter((n) => n === 'media_begin')).toHaveLength(2);
  });

  it('puts a refused chunk\'s message on the save and cancels the upload in the background', async () => {
    let release!: () => void;
    const { fake, client } = uploadClient(3, {
      media_chunk: () => Promise.reject({ code: 'STORAGE_ERROR', message: 'تعذر حفظ الملف على القرص.' }),
      // The cancel answers late: the save's refusal does not wait for it.
      media_cancel: () => new Promise((resolve) => (release = () => resolve({}))),
    });
    const error = await client.save(null, { media: [{ url: 'blob:1', name: 'a.jpg' }] }).catch((e) => e);
    expect([error.code, error.message]).toEqual(['STORAGE_ERROR', 'تعذر حفظ الملف على القرص.']);
    expect(fake.names()).toEqual(['media_begin', 'media_chunk', 'media_cancel']);
    expect(fake.calls[2].payload).toEqual({ id: 'm-new' });
    // The next call waits for the cancel still on its way.
    const next = client.save(null, { media: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.names()).not.toContain('property_save');
    release();
    await next;
    expect(fake.names().at(-1)).toBe('property_save');
  });

  it('fails with FILE_MISSING when the file can no longer be read, and cancels past media_begin', async () => {
    const fake = fakeTransport({ media_begin: () => ({ id: 'm-new' }) });
    const unreadable = { type: 'image/jpeg', size: 10, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) };
    const gone = createBackend(fake.transport, { readFile: () => Promise.reject(new TypeError('Failed to fetch')) });
    const lost = createBackend(fake.transport, { readFile: async () => unreadable as unknown as Blob });
    for (const client of [gone, lost]) {
      const error = await client.uploadMedia('blob:a', 'a.jpg', 'public').catch((e) => e);
      expect([error.code, error.message]).toEqual(['FILE_MISSING', 'أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.']);
    }
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.names()).toEqual(['media_begin', 'media_cancel']);
  });

  it('sends the same ids again after a refused save, without a new upload', async () => {
    let n = 0;
    const { fake, client } = uploadClient(3, {
      media_begin: () => ({ id: `up${++n}` }),
      property_save: (_p, attempt) =>
        attempt === 1 ? Promise.reject({ code: 'DUPLICATE', message: 'رقم القطعة مسجّل لعقار آخر.' }) : { id: 'p1', version: 1 },
    });
    const input = { media: [{ url: 'blob:1', name: 'a.jpg' }, { url: 'blob:2', name: 'b.jpg' }], documents: [{ url: 'blob:3', name: 'c.jpg' }] };
    expect((await client.save(null, input).catch((e) => e)).code).toBe('DUPLICATE');
    expect(await client.save(null, input)).toEqual({ id: 'p1', version: 1 });
    const saves = fake.calls.filter((c) => c.command === 'property_save').map((c) => c.payload.input);
    expect(saves[1]).toEqual(saves[0]);
    expect(saves[1]).toEqual({ media: ['up1', 'up2'], documents: ['up3'] });
    expect(fake.names().filter((c) => c === 'media_begin')).toHaveLength(3);
  });

  it('sends nothing more once the form closed mid-upload, and a later save uploads again', async () => {
    const controller = new AbortController();
    const { fake, client } = uploadClient(2 * CHUNK_BYTES, {
      media_chunk: () => {
        controller.abort();
        return {};
      },
    });
    const error = await client
      .save(null, { media: [{ url: 'blob:1', name: 'a' }], documents: [{ url: 'blob:2', name: 'b' }] }, controller.signal)
      .catch((e) => e);
    expect(error.name).toBe('AbortError');
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.names()).toEqual(['media_begin', 'media_chunk', 'media_cancel']);
    await client.save(null, { media: [{ url: 'blob:1', name: 'a' }] });
    expect(fake.names().slice(3)).toEqual(['media_begin', 'media_chunk', 'media_chunk', 'media_finish', 'property_save']);
  });

  it('starts a shared upload again for a caller whose form is still open', async () => {
    const first = new AbortController();
    let begun = 0;
    const { fake, client } = uploadClient(3, {
      media_begin: () => {
        begun += 1;
        if (begun === 1) first.abort();
        return { id: `m${begun}` };
      },
    });
    const closed = client.uploadMedia('blob:a', 'a', 'public', first.signal).catch((e) => e.name);
    const open = client.uploadMedia('blob:a', 'a', 'public');
    expect(await closed).toBe('AbortError');
    expect(await open).toBe('m2');
    expect(fake.names().filter((c) => c === 'media_begin')).toHaveLength(2);
  });

  it('reads a held page file directly, and fetches the address once it is released', async () => {
    const fetched = vi.fn(() => Promise.reject(new TypeError('Failed to fetch')));
    vi.stubGlobal('fetch', fetched);
    try {
      const fake = fakeTransport({ media_begin: () => ({ id: 'm-held' }) });
      const client = createBackend(fake.transport);
      holdPageFile('blob:held', new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }));
      expect(await client.uploadMedia('blob:held', 'a.png', 'public')).toBe('m-held');
      expect(fetched).not.toHaveBeenCalled();
      expect(fake.calls.map((c) => c.payload.mime ?? c.payload.data)).toEqual(['image/png', 'AQID', undefined]);
      holdPageFile('blob:removed', new Blob([new Uint8Array(1)], { type: 'image/png' }));
      releasePageFile('blob:removed');
      const error = await client.uploadMedia('blob:removed', 'b.png', 'public').catch((e) => e);
      expect(error.code).toBe('FILE_MISSING');
      expect(fetched).toHaveBeenCalledWith('blob:removed');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('refuses an address that is not a blob with FILE_MISSING', async () => {
    const { fake, client } = uploadClient(1);
    const error = await client.uploadMedia('https://x/y.jpg', 'y', 'public').catch((e) => e);
    expect([error.code, error.message]).toEqual(['FILE_MISSING', 'أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.']);
    expect(fake.calls).toHaveLength(0);
  });

  it('saves with uploaded and stored media in list order, documents after media', async () => {
    let n = 0;
    const { fake, client } = uploadClient(3, {
      media_begin: () => ({ id: `up${++n}` }),
      property_save: () => ({ id: 'p1', version: 4, extra: 1 }),
    });
    const saved = await client.save('p1', {
      expectedVersion: 3,
      media: [
        { url: 'blob:1', name: 'one.jpg' },
        { id: 'stored', url: 'quarn://localhost/media/stored', name: 's.jpg' },
        { url: 'blob:2', name: 'two.jpg' },
      ],
      documents: [{ url: 'blob:3', name: 'deed.jpg' }],
    });
    expect(saved).toEqual({ id: 'p1', version: 4 });
    const save = fake.calls.find((c) => c.command === 'property_save')!;
    expect(save.payload.input).toEqual({ expectedVersion: 3, media: ['up1', 'stored', 'up2'], documents: ['up3'] });
    expect(fake.calls.filter((c) => c.command === 'media_begin').map((c) => c.payload.role)).toEqual([
      'public',
      'public',
      'document',
    ]);
  });

  it('does not send the save when the signal fired during the uploads', async () => {
    const controller = new AbortController();
    const { fake, client } = uploadClient(3, {
      media_finish: () => {
        controller.abort();
        return {};
      },
    });
    const error = await client.save(null, { media: [{ url: 'blob:1', name: 'a' }] }, controller.signal).catch((e) => e);
    expect(error.name).toBe('AbortError');
    expect(fake.names()).not.toContain('property_save');
  });
});

describe('uploads side by side', () => {
  // A core whose media_chunk answers wait until the test releases them, one at a time
  // and in any order; it checks that each file's chunks arrive one after the other at
  // the offsets already accepted, and counts chunks read from the files and not yet
  // answered.
  function heldCore(sizes: Record<string, number>, refuse: (id: string, offset: number) => unknown = () => null) {
    let begun = 0;
    let read = 0;
    let answered = 0;
    let mostHeld = 0;
    const accepted = new Map<string, number>();
    const waiting: { id: string; offset: number; answer: () => void }[] = [];
    const fake = fakeTransport({
      media_begin: () => ({ id: `m${++begun}` }),
      media_chunk: (p) => {
        expect(waiting.some((w) => w.id === p.id)).toBe(false);
        expect(p.offset).toBe(accepted.get(p.id) ?? 0);
        return new Promise((resolve, reject) => {
          waiting.push({
            id: p.id,
            offset: p.offset,
            answer: () => {
              answered += 1;
              const refusal = refuse(p.id, p.offset);
              if (refusal) return reject(refusal);
              const size = Buffer.from(p.data, 'base64').length;
              accepted.set(p.id, p.offset + size);
              resolve({ written: p.offset + size });
            },
          });
        });
      },
      property_save: () => ({ id: 'p1', version: 1 }),
    });
    const files = new Map(
      Object.entries(sizes).map(([url, size]) => {
        const blob = new Blob([new Uint8Array(size).fill(1)], { type: 'image/jpeg' });
        const slice = blob.slice.bind(blob);
        blob.slice = (...args) => {
          read += 1;
          mostHeld = Math.max(mostHeld, read - answered);
          return slice(...args);
        };
        return [url, blob];
      }),
    );
    const client = createBackend(fake.transport, { readFile: async (url) => files.get(url)! });
    const settle = () => new Promise((r) => setTimeout(r, 0));
    // Answers the waiting chunks, the latest first, until nothing waits any more.
    async function answerAll() {
      for (await settle(); waiting.length > 0; await settle()) waiting.pop()!.answer();
    }
    return { fake, client, waiting, settle, answerAll, mostHeld: () => mostHeld, accepted };
  }
  const items = (n: number) => Array.from({ length: n }, (_, i) => ({ url: `blob:${i}`, name: `${i}.jpg` }));
  const sizes = (n: number, size: number) => Object.fromEntries(items(n).map((item) => [item.url, size]));

  it('keeps each file in order and at most CHUNKS_IN_FLIGHT chunks held over all files', async () => {
    const core = heldCore(sizes(6, 2.5 * CHUNK_BYTES));
    const saved = core.client.save(null, { media: items(6) });
    await core.settle();
    // Several files go at once, but no more chunks than the bound.
    expect(core.waiting.length).toBe(CHUNKS_IN_FLIGHT);
    expect(new Set(core.waiting.map((w) => w.id)).size).toBe(CHUNKS_IN_FLIGHT);
    await core.answerAll();
    expect(await saved).toEqual({ id: 'p1', version: 1 });
    expect(core.mostHeld()).toBeLessThanOrEqual(CHUNKS_IN_FLIGHT);
    expect([...core.accepted.values()]).toEqual(Array(6).fill(2.5 * CHUNK_BYTES));
    // Every file finished after its last chunk, and all before the save.
    const names = core.fake.names();
    for (const id of core.accepted.keys()) {
      expect(core.fake.calls.filter((c) => c.payload.id === id).map((c) => c.command)).toEqual([
        'media_chunk',
        'media_chunk',
        'media_chunk',
        'media_finish',
      ]);
    }
    expect(names.at(-1)).toBe('property_save');
  });

  it('a failed chunk mid-file cancels that file alone; the next save sends it again from the start', async () => {
    let failed = false;
    const core = heldCore(sizes(2, 3 * CHUNK_BYTES), (id, offset) => {
      if (id !== 'm1' || offset !== CHUNK_BYTES || failed) return null;
      failed = true;
      return { code: 'STORAGE_ERROR', message: 'تعذر حفظ الملف على القرص.' };
    });
    const saved = core.client.save(null, { media: items(2) }).catch((e) => e);
    await core.answerAll();
    const error = await saved;
    expect([error.code, error.message]).toEqual(['STORAGE_ERROR', 'تعذر حفظ الملف على القرص.']);
    await core.answerAll();
    const of = (id: string) => core.fake.calls.filter((c) => c.payload.id === id).map((c) => [c.command, c.payload.offset]);
    expect(of('m1')).toEqual([['media_chunk', 0], ['media_chunk', CHUNK_BYTES], ['media_cancel', undefined]]);
    // The other file went on to its end and is not uploaded again.
    expect(of('m2').map(([c]) => c)).toEqual(['media_chunk', 'media_chunk', 'media_chunk', 'media_finish']);
    const again = core.client.save(null, { media: items(2) });
    await core.answerAll();
    expect(await again).toEqual({ id: 'p1', version: 1 });
    expect(core.fake.calls.filter((c) => c.command === 'property_save').at(-1)!.payload.input.media).toEqual(['m3', 'm2']);
    expect(core.accepted.get('m3')).toBe(3 * CHUNK_BYTES);
  });

  it('a form closed mid-file sends no further chunk and gives every chunk slot back', async () => {
    const core = heldCore(sizes(CHUNKS_IN_FLIGHT + 1, 3 * CHUNK_BYTES));
    const closed = new AbortController();
    const first = core.client.save(null, { media: items(CHUNKS_IN_FLIGHT + 1) }, closed.signal).catch((e) => e.name);
    await core.settle();
    core.waiting.shift()!.answer(); // one file's first chunk answered; its second is read ahead
    await core.settle();
    const sentBefore = core.fake.names().filter((n) => n === 'media_chunk').length;
    closed.abort();
    await core.answerAll();
    expect(await first).toBe('AbortError');
    expect(core.fake.names().filter((n) => n === 'media_chunk').length).toBe(sentBefore);
    expect(core.fake.names().filter((n) => n === 'media_cancel')).toHaveLength(CHUNKS_IN_FLIGHT + 1);
    // Had a slot stayed taken, the bound would now hold fewer chunks at once.
    const next = core.client.save(null, { media: items(CHUNKS_IN_FLIGHT + 1) });
    await core.settle();
    expect(core.waiting.length).toBe(CHUNKS_IN_FLIGHT);
    await core.answerAll();
    expect(await next).toEqual({ id: 'p1', version: 1 });
  });
});

describe('reading files in blocks', () => {
  const M = CHUNK_BYTES;
  const B = BLOCK_BYTES;
  // As in WebKitGTK, the road pins the buffer of every view it was given: transfer(0)
  // then answers a copy and leaves the buffer whole, for the collector. Other buffers
  // are detached.
  const pinned = new WeakSet<ArrayBufferLike>();
  const ownTransfer = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'transfer');
  function pinningTransfer(this: ArrayBuffer, length: number): ArrayBuffer {
    if (pinned.has(this)) return this.slice(0, length);
    structuredClone(this, { transfer: [this] });
    return new ArrayBuffer(length);
  }
  beforeEach(() => {
    Object.defineProperty(ArrayBuffer.prototype, 'transfer', { configurable: true, writable: true, value: pinningTransfer });
  });
  afterEach(() => {
    if (ownTransfer) Object.defineProperty(ArrayBuffer.prototype, 'transfer', ownTransfer);
    else delete (ArrayBuffer.prototype as { transfer?: unknown }).transfer;
  });
  // Bytes that differ at every offset a MiB apart, so that a chunk sent from the wrong
  // place of its block does not pass.
  function pattern(size: number): Uint8Array<ArrayBuffer> {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 10) * 13 + (i >> 20)) & 255;
    return bytes;
  }

  // Files "f0", "f1"… whose reads are watched, and a core taking the chunks through the
  // transport's road for bytes: answered at once, or when the test says with `hold`. It
  // checks that each file's chunks come one after the other at the offsets accepted,
  // never empty, and notes the most reads at once, blocks held (read and not detached)
  // and files with a chunk waiting.
  function blockCore(
    sizes: number[],
    {
      hold = false,
      refuse = () => null,
      unreadable = () => false,
      picked = () => false,
    }: {
      hold?: boolean;
      // true: the office chose the file in the shell's chooser, whose number is its index.
      picked?: (name: string) => boolean;
      refuse?: (name: string, offset: number) => unknown;
      // true: the read fails; 'short': it answers a byte less than asked for.
      unreadable?: (name: string, start: number) => boolean | 'short';
    } = {},
  ) {
    const mode = { hold };
    let begun = 0;
    let reading = 0;
    const most = { reading: 0, held: 0, files: 0 };
    const contents = sizes.map(pattern);
    const reads: [string, number, number][] = [];
    const buffers: ArrayBuffer[] = [];
    const names = new Map<string, string>(); // media id -> file name
    const parts = new Map<string, Buffer[]>();
    const sent: [string, number, number][] = [];
    const views: Uint8Array[] = [];
    const waiting: { id: string; answer: () => void }[] = [];
    const held = () => buffers.filter((b) => b.byteLength > 0).length;
    const accepted = (id: string) => (parts.get(id) ?? []).reduce((n, p) => n + p.length, 0);
    const fake = fakeTransport({
      media_begin: (p) => {
        const id = `m${++begun}`;
        names.set(id, p.name);
        return { id };
      },
      property_save: () => ({ id: 'p1', version: 1 }),
    });
    fake.transport.chunk = (id, offset, bytes) => {
      pinned.add(bytes.buffer);
      expect(bytes.length).toBeGreaterThan(0);
      expect(waiting.some((w) => w.id === id)).toBe(false);
      expect(offset).toBe(accepted(id));
      most.held = Math.max(most.held, held());
      const name = names.get(id)!;
      sent.push([name, offset, bytes.length]);
      views.push(bytes);
      const copy = Buffer.from(bytes);
      return new Promise((resolve, reject) => {
        const entry = {
          id,
          answer: () => {
            // The page left the bytes as they were sent until their answer.
            expect(Buffer.from(bytes).equals(copy)).toBe(true);
            waiting.splice(waiting.indexOf(entry), 1);
            const refusal = refuse(name, offset);
            if (refusal) return reject(refusal);
            parts.set(id, [...(parts.get(id) ?? []), copy]);
            resolve({ written: offset + copy.length });
          },
        };
        waiting.push(entry);
        most.files = Math.max(most.files, waiting.length);
        if (!mode.hold) entry.answer();
      });
    };
    const files = new Map(
      contents.map((bytes, i) => {
        const name = `f${i}`;
        const blob = new Blob([bytes], { type: 'image/jpeg' });
        const slice = blob.slice.bind(blob);
        const watched = {
          type: blob.type,
          size: blob.size,
          slice: (start: number, end: number) => ({
            async arrayBuffer() {
              reads.push([name, start, end]);
              most.reading = Math.max(most.reading, ++reading);
              try {
                const failure = unreadable(name, start);
                if (failure === true) throw new DOMException('gone', 'NotReadableError');
                const buffer = await slice(start, failure === 'short' ? end - 1 : end).arrayBuffer();
                buffers.push(buffer);
                most.held = Math.max(most.held, held());
                return buffer;
              } finally {
                reading -= 1;
              }
            },
          }),
        };
        return [`blob:${name}`, watched as unknown as Blob];
      }),
    );
    // The shell reads a chosen file's chunks itself: the same checks as the page's own.
    const numbers = new Map([...files.values()].map((blob, i) => [blob, i]));
    const pickedChunks: [number, number, number][] = [];
    fake.transport.pickedFile = async (file) => {
      const number = numbers.get(file)!;
      return picked(`f${number}`) ? number : null;
    };
    fake.transport.pickedChunks = (pick, id, offset, length) => {
      pickedChunks.push([pick, offset, length]);
      return fake.transport.chunk!(id, offset, contents[pick].subarray(offset, offset + length));
    };
    const client = createBackend(fake.transport, { readFile: async (url) => files.get(url)! });
    // Waits until no read runs and nothing changed for a few turns of the event loop.
    const settle = async () => {
      const state = () => [reads.length, reading, sent.length, waiting.length, fake.calls.length].join();
      for (let quiet = 0, last = ''; quiet < 3; ) {
        await new Promise((r) => setTimeout(r, 0));
        const now = state();
        quiet = now === last && reading === 0 ? quiet + 1 : 0;
        last = now;
      }
    };
    // Answers the waiting chunks, the latest first, until nothing waits any more.
    async function answerAll() {
      for (await settle(); waiting.length > 0; await settle()) waiting.at(-1)!.answer();
    }
    // Where the bytes the core accepted for the file `name` first differ from the
    // file's own (-1 when they are the same, the length of the shorter when one ends
    // early); toEqual over MiB of bytes takes seconds.
    const mismatch = (name: string) => {
      const id = [...names].filter(([, n]) => n === name).at(-1)![0];
      const got = Buffer.concat(parts.get(id) ?? []);
      const want = Buffer.from(contents[Number(name.slice(1))]);
      if (got.equals(want)) return -1;
      let at = 0;
      while (at < got.length && at < want.length && got[at] === want[at]) at++;
      return at;
    };
    const items = sizes.map((_, i) => ({ url: `blob:f${i}`, name: `f${i}` }));
    // Every lane is free again: the other files of `items` go side by side up to the bound.
    async function lanesAllFree() {
      mode.hold = true;
      const saved = client.save(null, { media: items.slice(1) });
      await settle();
      expect(waiting.length).toBe(CHUNKS_IN_FLIGHT);
      await answerAll();
      expect(await saved).toEqual({ id: 'p1', version: 1 });
    }
    return { mode, fake, client, reads, buffers, sent, views, waiting, most, held, settle, answerAll, mismatch, items, pickedChunks, lanesAllFree };
  }

  const C = CHOSEN_CHUNK_BYTES;
  it.each([
    [1, [1]],
    [C, [C]],
    [C + 1, [C, 1]],
    [2 * C + M, [C, C, M]],
  ])('a chosen file of %i bytes is read by the shell in chunks of %j bytes, never by the page', async (size, chunks) => {
    const core = blockCore([size], { picked: () => true });
    expect(await core.client.uploadMedia('blob:f0', 'f0', 'public')).toBe('m1');
    expect(core.reads).toEqual([]);
    let offset = 0;
    expect(core.pickedChunks).toEqual(chunks.map((length) => [0, (offset += length) - length, length]));
    expect(core.mismatch('f0')).toBe(-1);
    expect(core.fake.names()).toEqual(['media_begin', 'media_finish']);
  });

  it('sends chosen and other files side by side within CHUNKS_IN_FLIGHT files, reading only the others', async () => {
    const core = blockCore(Array(6).fill(2 * B + 1), { hold: true, picked: (name) => Number(name.slice(1)) % 2 === 0 });
    const saved = core.client.save(null, { media: core.items });
    await core.answerAll();
    expect(await saved).toEqual({ id: 'p1', version: 1 });
    expect(core.most.files).toBe(CHUNKS_IN_FLIGHT);
    expect(new Set(core.reads.map(([name]) => name))).toEqual(new Set(['f1', 'f3', 'f5']));
    expect(new Set(core.pickedChunks.map(([pick]) => pick))).toEqual(new Set([0, 2, 4]));
    for (const { name } of core.items) expect(core.mismatch(name)).toBe(-1);
    expect(core.held()).toBe(0);
  });

  it('reads the file itself when the shell cannot say whether it was chosen', async () => {
    const core = blockCore([M + 1], { picked: () => true });
    core.fake.transport.pickedFile = () => Promise.reject(new TypeError('the shell did not answer'));
    expect(await core.client.uploadMedia('blob:f0', 'f0', 'public')).toBe('m1');
    expect(core.reads).toEqual([['f0', 0, M + 1]]);
    expect(core.mismatch('f0')).toBe(-1);
  });

  it('a chosen file the shell can no longer read cancels its upload and gives its lane back', async () => {
    const gone = { code: 'FILE_MISSING', message: 'أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.' };
    const core = blockCore([C + M, ...Array(CHUNKS_IN_FLIGHT).fill(M)], {
      picked: () => true,
      refuse: (name, offset) => (name === 'f0' && offset === C ? gone : null),
    });
    const error = await core.client.uploadMedia('blob:f0', 'f0', 'public').catch((e) => e);
    expect([error.code, error.message]).toEqual([gone.code, gone.message]);
    await core.settle();
    expect(core.pickedChunks).toEqual([[0, 0, C], [0, C, M]]);
    expect(core.fake.names()).toEqual(['media_begin', 'media_cancel']);
    await core.lanesAllFree();
  });

  it.each([
    [0, [], []],
    [1, [[0, 1]], [1]],
    [M, [[0, M]], [M]],
    [M + 1, [[0, M + 1]], [M, 1]],
    [4 * M, [[0, 4 * M]], [M, M, M, M]],
    [4 * M + 1, [[0, 4 * M], [4 * M, 4 * M + 1]], [M, M, M, M, 1]],
    [9 * M, [[0, 4 * M], [4 * M, 8 * M], [8 * M, 9 * M]], Array(9).fill(M)],
  ])('a file of %i bytes is read as %j and sent in chunks of %j bytes', async (size, reads, chunks) => {
    const core = blockCore([size]);
    expect(await core.client.uploadMedia('blob:f0', 'f0', 'public')).toBe('m1');
    expect(core.reads).toEqual(reads.map(([start, end]) => ['f0', start, end]));
    let offset = 0;
    expect(core.sent).toEqual(chunks.map((length) => ['f0', (offset += length) - length, length]));
    expect(core.mismatch('f0')).toBe(-1);
    expect(core.fake.names()).toEqual(['media_begin', 'media_finish']);
    // Every block was freed once its last chunk was answered.
    expect(core.held()).toBe(0);
  });

  it('reads BLOCKS_AHEAD blocks of a file ahead of the one whose chunks go, and no further', async () => {
    const blocks = BLOCKS_AHEAD + 3;
    const core = blockCore([(blocks - 1) * B + M], { hold: true });
    const done = core.client.uploadMedia('blob:f0', 'f0', 'public');
    const starts = (n: number) => Array.from({ length: n }, (_, k) => k * B);
    await core.settle();
    expect(core.reads.map(([, start]) => start)).toEqual(starts(1 + BLOCKS_AHEAD));
    for (let n = 0; n < B / M; n++) {
      expect(core.held()).toBe(1 + BLOCKS_AHEAD);
      core.waiting[0].answer();
      await core.settle();
    }
    // The first block freed once its last chunk was answered; one more block read.
    expect(core.buffers[0].byteLength).toBe(0);
    expect(core.reads.map(([, start]) => start)).toEqual(starts(2 + BLOCKS_AHEAD));
    expect(core.held()).toBe(1 + BLOCKS_AHEAD);
    await core.answerAll();
    expect(await done).toBe('m1');
    expect(core.reads.map(([, start]) => start)).toEqual(starts(blocks));
    expect(core.mismatch('f0')).toBe(-1);
    expect(core.held()).toBe(0);
  });

  it('reads one block at a time over all files, within BLOCKS_HELD blocks and CHUNKS_IN_FLIGHT files at once', async () => {
    const core = blockCore(Array(6).fill(2 * B + 1), { hold: true });
    const saved = core.client.save(null, { media: core.items });
    await core.answerAll();
    expect(await saved).toEqual({ id: 'p1', version: 1 });
    expect([core.most.reading, core.most.files]).toEqual([1, CHUNKS_IN_FLIGHT]);
    expect(core.most.held).toBeLessThanOrEqual(BLOCKS_HELD);
    for (const { name } of core.items) expect(core.mismatch(name)).toBe(-1);
    expect(core.held()).toBe(0);
    // The road was only given the lanes' own chunk buffers, never a block it would pin.
    const given = new Set(core.views.map((view) => view.buffer));
    expect(given.size).toBeLessThanOrEqual(CHUNKS_IN_FLIGHT);
    expect(core.buffers.some((buffer) => given.has(buffer))).toBe(false);
  });

  it.each([
    ['ArrayBuffer.prototype.transfer', true, true],
    ['a structured clone that takes the bytes over', false, true],
    ['the collector alone', false, false],
  ])('frees each block through %s and sends the same chunks', async (_label, transfer, clone) => {
    const own = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'transfer');
    const transfers: number[][] = [];
    function detach(this: ArrayBuffer, length: number) {
      transfers.push([this.byteLength, length]);
      return pinningTransfer.call(this, length);
    }
    Object.defineProperty(ArrayBuffer.prototype, 'transfer', { configurable: true, writable: true, value: transfer ? detach : undefined });
    if (!clone) vi.stubGlobal('structuredClone', undefined);
    try {
      const core = blockCore([9 * M]);
      expect(await core.client.uploadMedia('blob:f0', 'f0', 'public')).toBe('m1');
      expect(core.mismatch('f0')).toBe(-1);
      expect(core.sent.map(([, offset, length]) => [offset, length])).toEqual(Array.from({ length: 9 }, (_, n) => [n * M, M]));
      expect(core.held()).toBe(clone ? 0 : 3);
      expect(transfers).toEqual(transfer ? [[4 * M, 0], [4 * M, 0], [M, 0]] : []);
    } finally {
      vi.unstubAllGlobals();
      if (own) Object.defineProperty(ArrayBuffer.prototype, 'transfer', own);
      else delete (ArrayBuffer.prototype as { transfer?: unknown }).transfer;
    }
  });

  const storageError = { code: 'STORAGE_ERROR', message: 'تعذر حفظ الملف على القرص.' };
  it.each([
    ['a refused chunk', { refuse: (name: string, offset: number) => (name === 'f0' && offset === 5 * M ? storageError : null) }, 'STORAGE_ERROR', 6],
    ['a block that can no longer be read', { unreadable: (name: string, start: number) => name === 'f0' && start === 4 * M }, 'FILE_MISSING', 4],
    ['a block that reads short', { unreadable: (name: string, start: number) => name === 'f0' && start === 4 * M && 'short' }, 'FILE_MISSING', 4],
    ['the form closed', { abortAt: 2 * M }, 'AbortError', 3],
  ])('%s mid-file cancels the upload, frees its blocks and gives its lane back', async (_label, failure, code, chunks) => {
    const closed = new AbortController();
    const { abortAt, ...options } = failure as typeof failure & { abortAt?: number };
    const core = blockCore([13 * M, ...Array(CHUNKS_IN_FLIGHT).fill(M)], options);
    if (abortAt !== undefined) {
      const chunk = core.fake.transport.chunk!;
      core.fake.transport.chunk = (id, offset, bytes) => {
        if (offset === abortAt) closed.abort();
        return chunk(id, offset, bytes);
      };
    }
    const error = await core.client.uploadMedia('blob:f0', 'f0', 'public', closed.signal).catch((e) => e);
    expect(error instanceof BackendError ? error.code : error.name).toBe(code);
    await core.settle();
    expect(core.sent.map(([, offset]) => offset)).toEqual(Array.from({ length: chunks }, (_, n) => n * M));
    expect(core.fake.names()).toEqual(['media_begin', 'media_cancel']);
    // The block being sent and those read ahead are all freed.
    expect(core.buffers.length).toBeGreaterThan(0);
    expect(core.held()).toBe(0);
    await core.lanesAllFree();
  });
});

describe('the property list', () => {
  const compact = {
    format: 1,
    specKeys: ['propertyType', 'district'],
    rows: [
      ['p2', 3, '2025-01-02T10:00:00+03:00', null, ['archived', 'a1', 'reserved'], ['rent', '500000.000', 'monthly', { notes: 'n' }], ['apartment', 'زيونة']],
      ['p1', 1, '2025-01-01T10:00:00+03:00', '2025-01-05T10:00:00+03:00', ['listed', 'available'], ['sale', '1.000', null], ['house', 'المنصور']],
    ],
    media: { p1: [['m1', 'a.jpg', 'image', 'image/jpeg', 10, 'ready'], ['m2', 'v.mp4', 'video', 'video/mp4', 20, 'ready']] },
    archiveReasons: { p2: 'بيع خارج المكتب' },
  };

  it('decodes compact rows and refreshes the media lists and archive reasons', async () => {
    const fake = fakeTransport({ properties_list_compact: () => compact });
    const client = createBackend(fake.transport);
    const [p2, p1] = await client.list();
    expect(p2).toEqual({
      id: 'p2',
      version: 3,
      specifications: { propertyType: 'apartment', district: 'زيونة' },
      offer: { transactionType: 'rent', askingPrice: '500000.000', rentPaymentPeriod: 'monthly', notes: 'n' },
      state: { kind: 'archived', archiveId: 'a1', marketStatus: 'reserved' },
      images: [],
      video: null,
      createdAt: '2025-01-02T10:00:00+03:00',
      updatedAt: '2025-01-02T10:00:00+03:00',
    });
    expect(p1.state).toEqual({ kind: 'listed', marketStatus: 'available' });
    expect(p1.updatedAt).toBe('2025-01-05T10:00:00+03:00');
    expect(client.media('p1').map((m) => [m.id, m.kind, m.url])).toEqual([
      ['m1', 'image', 'quarn://localhost/media/m1'],
      ['m2', 'video', 'quarn://localhost/media/m2'],
    ]);
    expect(client.image('p1')).toBe('quarn://localhost/media/m1');
    expect(client.archiveReason('p2')).toBe('بيع خارج المكتب');
    expect(client.archiveReason('p1')).toBe('');
    // A stored item's address is known: no upload on save.
    expect(await client.uploadMedia('quarn://localhost/media/m2', 'v', 'public')).toBe('m2');
  });

  // The media lists are made when first asked for and the stored addresses entered
  // between frames; what the client answers must not tell when that happened.
  it.each([
    ['before the addresses were entered', false],
    ['after the addresses were entered', true],
  ])('answers the media and stored addresses of each list %s', async (_, walked) => {
    vi.useFakeTimers();
    const url = (id: string) => `quarn://localhost/media/${id}`;
    const photo = (id: string) => [id, `${id}.jpg`, 'image', 'image/jpeg', 1, 'ready'];
    const lists = [compact, { ...compact, media: { p1: [photo('m3')], p2: [photo('m4')] } }];
    const fake = fakeTransport({
      properties_list_compact: (_payload, n) => lists[n - 1],
      property_editor: () => ({ property: { id: 'p2' }, media: [{ id: 'm9', name: 'e.jpg', kind: 'image' }] }),
      backup_restore: () => ({ restored: true }),
    });
    const client = createBackend(fake.transport);
    const settle = () => (walked ? vi.runAllTimers() : undefined);
    const ids = (id: string) => client.media(id).map((m) => m.id);

    await client.list();
    settle();
    // Dropped before its list was ever asked for: it stays dropped.
    await client.removeArchived('p1', 1);
    expect([ids('p1'), client.image('p1')]).toEqual([[], undefined]);
    await client.list();
    // The editor's answer replaces a list not made yet.
    await client.editor('p2');
    settle();
    expect([ids('p1'), ids('p2'), client.image('p2')]).toEqual([['m3'], ['m9'], url('m9')]);
    // Every stored address listed so far answers its id, the first list's included.
    for (const id of ['m1', 'm2', 'm3', 'm4', 'm9']) expect([id, await client.uploadMedia(url(id), id, 'public').catch(() => 'missing')]).toEqual([id, id]);
    expect(fake.names()).not.toContain('media_begin');

    await client.backups.restore('/b.quarn-backup');
    settle();
    expect([ids('p1'), ids('p2')]).toEqual([[], []]);
    const forgotten = await client.uploadMedia(url('m3'), 'm3', 'public').catch((e) => e);
    expect(forgotten.code).toBe('FILE_MISSING');
  });

  it('refuses a compact list of format 2 with a plain error', async () => {
    const fake = fakeTransport({ properties_list_compact: () => ({ ...compact, format: 2 }) });
    const error = await createBackend(fake.transport).list().catch((e) => e);
    expect(error).not.toBeInstanceOf(BackendError);
    expect(error.message).toBe('صيغة قائمة العقارات غير معروفة لهذا الإصدار.');
  });

  it('falls back to the full list when the core does not know the compact one', async () => {
    const fake = fakeTransport({
      properties_list_compact: () => Promise.reject({ code: 'UNKNOWN_COMMAND', message: 'أمر غير معروف لهذا الإصدار من البرنامج.' }),
      properties_list: () => ({ properties: [{ id: 'p9' }], media: {}, archiveReasons: {} }),
    });
    expect(await createBackend(fake.transport).list()).toEqual([{ id: 'p9' }]);
  });
});

describe('reads with local answers', () => {
  const unknown = () => Promise.reject({ code: 'UNKNOWN_COMMAND', message: 'أمر غير معروف لهذا الإصدار من البرنامج.' });

  it('answers false and 0 for an older core, and fails other reads as usual', async () => {
    const fake = fakeTransport({ pin_status: unknown, autolock_get: unknown, office_get: unknown });
    const client = createBackend(fake.transport);
    expect(await client.pinStatus()).toBe(false);
    expect(await client.autoLockMinutes()).toBe(0);
    expect((await client.office().catch((e) => e)).code).toBe('UNKNOWN_COMMAND');
  });

  it('runs bootstrap once and keeps its facts', async () => {
    const fake = fakeTransport({
      bootstrap: () => ({ restoreRecovery: 'held', otherWindowsLogins: 'two', machineId: 'm', schemaVersion: 5 }),
    });
    const client = createBackend(fake.transport);
    await Promise.all([client.ready(), client.ready()]);
    expect(fake.names()).toEqual(['bootstrap']);
    expect(client.restoreRecovery()).toBe('held');
    expect(client.otherWindowsLogins()).toBe(0);
    expect(client.returning()).toBe(false);
    expect(client.deviceInfo()).toEqual({ machineId: 'm', schemaVersion: 5 });
  });

  it('searches the core only for a text that folds to something', async () => {
    const fake = fakeTransport({ properties_search: () => ['p1'] });
    const client = createBackend(fake.transport);
    expect(await client.search(' \u064e\u0650 ')).toBeNull();
    expect(fake.calls).toHaveLength(0);
    expect(await client.search('أحمد')).toEqual(new Set(['p1']));
    expect(fake.calls[0].payload).toEqual({ search: 'أحمد' });
    expect(client.coreSearchFor('احمد')).toEqual(new Set(['p1']));
    client.lock();
    expect(client.coreSearchFor('احمد')).toBeNull();
  });

  it('passes a cancelled dialog through as null and reads the answers of file commands', async () => {
    const fake = fakeTransport({
      backup_create: () => null,
      media_export: () => null,
      media_export_photos: () => ({ saved: 3 }),
      diagnostics_export: () => ({ saved: true, path: '/tmp/d.zip', bytes: 9, extra: 1 }),
    });
    const client = createBackend(fake.transport);
    expect(await client.backups.create()).toBeNull();
    expect(await client.mediaExport('m')).toBe(false);
    expect(await client.mediaExportPhotos('p')).toBe(3);
    expect(await client.diagnosticsExport()).toEqual({ path: '/tmp/d.zip', bytes: 9 });
    expect(fake.calls[0].payload).toEqual({ path: '' });
  });
});

describe('money commands', () => {
  it.each([
    ['a note', () => ['receipt', 'd', '!اكتب المبلغ بالأرقام.', 1, ''], 'اكتب المبلغ بالأرقام.'],
    ['an empty receipt', () => ['receipt', 'd', ' ', 1, ''], 'أدخل مبلغاً أكبر من صفر.'],
    ['an empty refund', () => ['refund', 'd', '', 'r', 1], 'أدخل مبلغاً أكبر من صفر.'],
    ['an empty correction', () => ['correctReceipt', 'd', 'r1', '', 'r', 1], 'اكتب المبلغ الصحيح للدفعة، أو صفراً إذا لم تُستلم.'],
  ])('refuses %s without sending anything', async (_what, args, message) => {
    const fake = fakeTransport();
    const client = createBackend(fake.transport) as any;
    const [method, ...rest] = args();
    const error = await client[method](...rest).catch((e: unknown) => e);
    expect(error).not.toBeInstanceOf(BackendError);
    expect(error.message).toBe(message);
    expect(fake.calls).toHaveLength(0);
  });

  it('checks the partial paid amount of a commission only when the collection is partial', async () => {
    const fake = fakeTransport();
    const client = createBackend(fake.transport);
    await client.updateCommission('d', { value: '1', base: '2', collection: 'full', paid: '!x' });
    const error = await client.updateCommission('d', { value: '1', base: '2', collection: 'partial', paid: '!المبلغ المدفوع غير مقروء.' }).catch((e) => e);
    expect(error.message).toBe('المبلغ المدفوع غير مقروء.');
    expect(fake.names()).toEqual(['commission_update']);
  });

  it('sends an empty receipt date as null and defaults the relist options', async () => {
    const fake = fakeTransport();
    const client = createBackend(fake.transport);
    await client.receipt('d', '100', 2, '');
    await client.relist('d', 'سبب', '2025-01-01');
    expect(fake.calls[0].payload).toMatchObject({ id: 'd', amount: '100', expectedVersion: 2, date: null });
    expect(fake.calls[1].payload).toMatchObject({ options: { kind: 'available' } });
  });

  it('decodes the finance page sums into big integers', () => {
    const page = decodeFinancePage({ collected: '1500', refunded: 0, remaining: '999999999999999999', refundDue: '0', values: ['1', 2], rows: [1] });
    expect(page).toEqual({ collected: 1500n, refunded: 0n, remaining: 999_999_999_999_999_999n, refundDue: 0n, values: [1n, 2n], rows: [1], focus: null });
    expect('usd' in page).toBe(false);
    expect(decodeFinancePage({ usd: { collected: '5', values: [] }, focus: 'd1' })).toMatchObject({ usd: { collected: 5n, values: [] }, focus: 'd1' });
  });
});

describe('re-authorisation of finance operations', () => {
  const forbidden = () => Promise.reject({ code: 'FORBIDDEN', message: 'يلزم رمز المكتب.' });

  it('shares one prompt between refusals that overlap and repeats each operation with a new id', async () => {
    const fake = fakeTransport({
      receipt_create: (_p, n) => (n <= 2 ? forbidden() : {}),
    });
    const client = createBackend(fake.transport);
    let release!: (v: boolean) => void;
    const handler = vi.fn(() => new Promise<boolean>((resolve) => (release = resolve)));
    client.setReauthorizeHandler(handler);
    const both = Promise.all([client.receipt('d', '1', 1, ''), client.receipt('d', '2', 1, '')]);
    await new Promise((r) => setTimeout(r, 0));
    release(true);
    await both;
    expect(handler).toHaveBeenCalledTimes(1);
    expect(fake.calls).toHaveLength(4);
    expect(new Set(fake.calls.map((c) => c.payload.operationId)).size).toBe(4);
    // Settled: the next refusal asks again.
    await expect(client.refund('d', '1', 'r', 1).then(() => 'ok')).resolves.toBe('ok');
  });

  it('keeps the first error when the handler declines, fails or is removed', async () => {
    const fake = fakeTransport({ deal_relist: forbidden });
    const client = createBackend(fake.transport);
    const remove = client.setReauthorizeHandler(() => false);
    expect((await client.relist('d', 'r', '2025-01-01').catch((e) => e)).code).toBe('FORBIDDEN');
    remove();
    expect((await client.relist('d', 'r', '2025-01-01').catch((e) => e)).code).toBe('FORBIDDEN');
    client.setReauthorizeHandler(() => Promise.reject(new Error('closed')));
    expect((await client.relist('d', 'r', '2025-01-01').catch((e) => e)).code).toBe('FORBIDDEN');
    expect(fake.calls).toHaveLength(3);
  });

  it('does not wrap other methods', async () => {
    const fake = fakeTransport({ office_save: forbidden });
    const client = createBackend(fake.transport);
    const handler = vi.fn(() => true);
    client.setReauthorizeHandler(handler);
    expect((await client.saveOffice({}).catch((e) => e)).code).toBe('FORBIDDEN');
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('the desktop transport', () => {
  it('calls quarn_call with the command and payload, and fails in transport without a bridge', async () => {
    const invoke = vi.fn(async () => 'answer');
    const transport = createDesktopTransport(invoke);
    expect(await transport.transport('office_get', {})).toBe('answer');
    expect(invoke).toHaveBeenCalledWith('quarn_call', { command: 'office_get', payload: {} });
    await expect(createDesktopTransport().transport('office_get', {})).rejects.toBeInstanceOf(TypeError);
    expect(transport.mediaUrl('abc')).toMatch(/\/media\/abc$/);
  });

  it("takes the bridge's road for calls and chunks' bytes where the bridge has one", async () => {
    const invoke = vi.fn(async () => 'message');
    const bytes = new Uint8Array([1, 2, 3]);
    const road = { invoke, quarn_call: vi.fn(async () => 'call'), quarn_chunk: vi.fn(async () => ({ written: 3 })) };
    const transport = createDesktopTransport(invoke, () => null, () => road);
    expect(await transport.transport('office_get', null)).toBe('call');
    expect(road.quarn_call).toHaveBeenCalledWith('office_get', null);
    expect(await transport.chunk!('m1', 0, bytes)).toEqual({ written: 3 });
    expect(road.quarn_chunk).toHaveBeenCalledWith('m1', 0, bytes);
    expect(invoke).not.toHaveBeenCalled();
    // A bridge without that road: the message's quarn_call, the chunk as base64.
    const plain = createDesktopTransport(invoke, () => null, () => ({ invoke }));
    await plain.chunk!('m1', 3, bytes);
    expect(invoke).toHaveBeenCalledWith('quarn_call', { command: 'media_chunk', payload: { id: 'm1', offset: 3, data: 'AQID' } });
  });

  it('asks the shell for the number of a chosen file, and for its chunks by that number', async () => {
    const file = new File([new Uint8Array(5)], 'واجهة.jpg', { type: 'image/jpeg', lastModified: 1_700_000_000_123 });
    const cases: [string, Blob, () => Promise<unknown>, number | null, boolean][] = [
      ['a file the shell knows', file, async () => 7, 7, true],
      ['a file it does not know', file, async () => null, null, true],
      ['a shell without the command', file, () => Promise.reject('command quarn_picked_file not found'), null, true],
      ['a blob that is no file', new Blob([new Uint8Array(5)]), async () => 7, null, false],
    ];
    for (const [label, blob, answer, expected, asked] of cases) {
      const invoke = vi.fn(answer);
      expect([label, await createDesktopTransport(invoke).pickedFile!(blob)]).toEqual([label, expected]);
      if (asked) expect(invoke).toHaveBeenCalledWith('quarn_picked_file', { name: 'واجهة.jpg', size: 5, lastModified: 1_700_000_000_123 });
      else expect(invoke).not.toHaveBeenCalled();
    }
    const invoke = vi.fn(async () => ({ written: 5 }));
    expect(await createDesktopTransport(invoke).pickedChunks!(7, 'm1', 0, 5)).toEqual({ written: 5 });
    expect(invoke).toHaveBeenCalledWith('quarn_picked_chunks', { pick: 7, id: 'm1', offset: 0, length: 5 });
  });

  it('gives the address of the shell card picture of a chosen file, and none for another', async () => {
    const file = new File([new Uint8Array(5)], 'واجهة.jpg', { type: 'image/jpeg' });
    expect(createDesktopTransport(vi.fn()).pickedCardUrl!(7)).toBe('quarn://localhost/picked/7?size=card');
    const cases: [string, Partial<Transport>, string | null][] = [
      ['a chosen file', { pickedFile: async () => 7, pickedCardUrl: (pick) => `card/${pick}` }, 'card/7'],
      ['a file not chosen in the shell', { pickedFile: async () => null, pickedCardUrl: (pick) => `card/${pick}` }, null],
      ['a shell that did not answer', { pickedFile: () => Promise.reject(new TypeError('gone')), pickedCardUrl: (pick) => `card/${pick}` }, null],
      ['a transport without card pictures', { pickedFile: async () => 7 }, null],
      ['a transport without chosen files', {}, null],
    ];
    for (const [label, roads, expected] of cases) {
      const client = createBackend({ ...fakeTransport({}).transport, ...roads });
      expect([label, await client.pickedCardUrl(file)]).toEqual([label, expected]);
    }
  });

  describe('media addresses', () => {
    const base = 'http://127.0.0.1:40123/' + 'ab'.repeat(32);
    afterEach(() => {
      delete (globalThis as { __QUARN__?: unknown }).__QUARN__;
    });

    it.each([
      ['a video with the server', 'video', base, `${base}/media/v1`],
      ['an image with the server', 'image', base, 'quarn://localhost/media/v1'],
      ['no kind with the server', undefined, base, 'quarn://localhost/media/v1'],
      ['a video without the server', 'video', null, 'quarn://localhost/media/v1'],
    ] as const)('%s', (_, kind, videoBase, expected) => {
      expect(createDesktopTransport(vi.fn(), () => videoBase).mediaUrl('v1', kind)).toBe(expected);
    });

    it.each([
      [{ videoBase: base }, `${base}/media/v1`],
      [{ videoBase: null }, 'quarn://localhost/media/v1'],
      [{ videoBase: '' }, 'quarn://localhost/media/v1'],
      [{ videoBase: 5 }, 'quarn://localhost/media/v1'],
      [{}, 'quarn://localhost/media/v1'],
      [undefined, 'quarn://localhost/media/v1'],
    ])('reads the base the bridge hands over: %j', (bridge, expected) => {
      if (bridge !== undefined) (globalThis as { __QUARN__?: unknown }).__QUARN__ = { invoke: vi.fn(), ...bridge };
      expect(createDesktopTransport().mediaUrl('v1', 'video')).toBe(expected);
    });

    it('builds each page media item by its kind', async () => {
      const entry = (id: string, kind: string) => ({ id, name: id, kind, mime: '', bytes: 1, availability: 'ready' });
      const fake = fakeTransport({
        property_editor: () => ({ property: { id: 'p' }, media: [entry('photo', 'image'), entry('clip', 'video'), entry('odd', 'audio')] }),
      });
      const client = createBackend({ ...fake.transport, mediaUrl: createDesktopTransport(vi.fn(), () => base).mediaUrl });
      await client.editor('p');
      expect(client.media('p').map(({ url, kind }) => [url, kind])).toEqual([
        ['quarn://localhost/media/photo', 'image'],
        [`${base}/media/clip`, 'video'],
        ['quarn://localhost/media/odd', 'image'],
      ]);
    });
  });
});

describe('toBase64', () => {
  it.each(['', 'f', 'fo', 'foo', 'foob', 'fooba', 'foobar'])('encodes %j as the standard alphabet does', (text) => {
    expect(toBase64(new TextEncoder().encode(text))).toBe(btoa(text));
  });
  it('covers every byte value', () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
  it.each([0, 1, 2])('encodes every pair of six-bit groups, with %i bytes left over', (rest) => {
    // 4096 triples whose two halves walk all 12-bit values, then a short tail.
    const bytes = new Uint8Array(3 * 4096 + rest);
    for (let i = 0; i < 4096; i++) {
      const n = (i << 12) | (4095 - i);
      bytes.set([n >> 16, (n >> 8) & 255, n & 255], 3 * i);
    }
    bytes.fill(0xa5, 3 * 4096);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('directory matching', () => {
  const property = (id: string, district: string) => ({
    id,
    specifications: { propertyType: 'house', district, areaSqm: '200' },
    offer: { transactionType: 'sale', askingPrice: '100' },
    state: { kind: 'listed', marketStatus: 'available' },
  });

  it('filters locally until the core answers the same query, and again after a save', async () => {
    const fake = fakeTransport({ properties_search: () => ['p2'], property_save: () => ({ id: 'p3', version: 1 }) });
    const client = createBackend(fake.transport);
    const p1 = property('p1', 'زيونة');
    const p2 = property('p2', 'المنصور');
    expect([client.match(p1, 'زيونه'), client.match(p2, 'زيونه')]).toEqual([true, false]);
    await client.search('زيونه');
    expect([client.match(p1, 'زيونه'), client.match(p2, 'زيونه')]).toEqual([false, true]);
    expect(client.match(p1, ' ')).toBe(true);
    expect(client.match(p2, 'زيونه', { priceMax: '50' })).toBe(false);
    await client.save(null, {});
    expect(client.match(p1, 'زيونه')).toBe(true);
  });
});
