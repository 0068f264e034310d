// @vitest-environment jsdom
// Printing a receipt and the property sheet through the print frame: the copy
// decision, the local marks and the core's count, the letterhead, the 80 mm length, and
// how the shell's answer (printed, cancelled, refused) ends the print.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { today } from '../../lib';
import { FakeCore, makeProperty } from '../testing/fakeCore';
import { newPageLife } from '../testing/harness';
import { makeDeal, office } from '../testing/printFixtures';
import { LETTERHEAD_MESSAGE } from './PrintFrame';
import { NOT_RECORDED_MESSAGE, PropertySheetPrint, ReceiptPrint } from './PrintSheets';
import { MARKS_KEY, readMarks, type PrintDeal } from './receiptCopy';

vi.mock('../../lib/backend', async (importOriginal) =>
  (await import('../testing/mockBackend')).mockedBackend(importOriginal as never),
);

/** One shell print as the frame asked for it: the arguments, the printed text and the page rules. */
interface ShellPrint {
  args: Record<string, unknown>;
  sheet: string;
  rules: string;
}

type Answer = { printed: boolean } | { refuse: string };
let prints: ShellPrint[];
let answers: Answer[];

function installShell(): void {
  prints = [];
  answers = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    if (command !== 'quarn_print') return null;
    prints.push({
      args,
      sheet: document.querySelector('.print-root')?.textContent ?? '',
      rules: [...document.head.querySelectorAll('style')].map((s) => s.textContent).join('\n'),
    });
    const answer = answers.shift() ?? { printed: true };
    if ('refuse' in answer) throw answer.refuse;
    return answer;
  });
  (globalThis as { __QUARN__?: unknown }).__QUARN__ = { invoke };
}

beforeEach(installShell);
afterEach(() => {
  cleanup();
  delete (globalThis as { __QUARN__?: unknown }).__QUARN__;
  localStorage.clear();
  vi.restoreAllMocks();
});

const COUNTED = { prints: 1, printedAt: '2025-03-06T08:00:00Z', lastPrintedAt: '2025-03-06T08:00:00Z' };

async function startCore(deal: PrintDeal): Promise<FakeCore> {
  const core = new FakeCore();
  core.unlocked = true;
  core.office = { ...office, initialized: true };
  core.handlers.deal_get = () => deal;
  core.handlers.receipt_printed = () => COUNTED;
  await newPageLife(core);
  return core;
}

/** Mounts one receipt print the way the finance page does, removing it on onDone. */
function printReceipt(deal: PrintDeal, receiptId: string) {
  const handlers = { onDone: vi.fn(), onPrinted: vi.fn(), onNotRecorded: vi.fn() };
  const view = render(<ReceiptPrint deal={deal} receiptId={receiptId} {...handlers} />);
  handlers.onDone.mockImplementation(() => view.unmount());
  return handlers;
}

const count = (core: FakeCore, command: string) => core.commands().filter((c) => c === command).length;
const receipts = [
  { id: 'r1', amount: '100000.000', date: '2025-03-01' },
  { id: 'r2', amount: '150000.000', date: '2025-03-02' },
  { id: 'r3', amount: '250000.000', date: '2025-03-05' },
];

describe('ReceiptPrint', () => {
  it('prints an original on A5, then marks it here and has the core count it once', async () => {
    const deal = makeDeal(receipts);
    const core = await startCore(deal);
    const { onDone, onPrinted, onNotRecorded } = printReceipt(deal, 'r3');
    await waitFor(() => expect(onPrinted).toHaveBeenCalledWith('r3', COUNTED));
    expect(prints).toHaveLength(1);
    expect(prints[0].args).toEqual({ paper: 'a5', fileName: 'quarn-receipt-3FA85F-3' });
    expect(prints[0].sheet).toContain('وصل قبض');
    expect(prints[0].sheet).toContain('رقم الوصل: 3FA85F-3');
    expect(prints[0].sheet).toContain('فقط مئتان وخمسون ألف دينار عراقي لا غير');
    expect(prints[0].sheet).not.toContain('نسخة');
    expect(readMarks()).toEqual(['r3']);
    expect(count(core, 'receipt_printed')).toBe(1);
    expect(core.calls.find((c) => c.command === 'receipt_printed')!.payload).toMatchObject({ id: deal.id, receiptId: 'r3' });
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onNotRecorded).not.toHaveBeenCalled();
    expect(document.querySelector('.print-root')).toBeNull();
  });

  it('counts nothing when the print dialog was cancelled', async () => {
    const deal = makeDeal(receipts);
    const core = await startCore(deal);
    answers.push({ printed: false });
    const { onDone, onPrinted } = printReceipt(deal, 'r1');
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(prints).toHaveLength(1);
    expect(localStorage.getItem(MARKS_KEY)).toBeNull();
    expect(count(core, 'receipt_printed')).toBe(0);
    expect(onPrinted).not.toHaveBeenCalled();
  });

  it('retries a failed count once, and after two failures still prints the next one here as a copy', async () => {
    const deal = makeDeal(receipts);
    const core = await startCore(deal);
    core.refusals.set('receipt_printed', { code: 'STORAGE_ERROR', message: 'تعذر حفظ البيانات.' });
    const first = printReceipt(deal, 'r2');
    await waitFor(() => expect(first.onNotRecorded).toHaveBeenCalledWith(NOT_RECORDED_MESSAGE));
    expect(count(core, 'receipt_printed')).toBe(2);
    expect(first.onPrinted).not.toHaveBeenCalled();

    const second = printReceipt(deal, 'r2'); // the same record: the core never counted it
    await waitFor(() => expect(second.onNotRecorded).toHaveBeenCalled());
    expect(prints[1].sheet).toContain(`نسخة — طُبعت في ${today().split('-').reverse().map(Number).join('/')}`);
  });

  it('succeeds on the retry of a count that failed once', async () => {
    const deal = makeDeal(receipts);
    const core = await startCore(deal);
    let calls = 0;
    core.handlers.receipt_printed = () => {
      if (++calls === 1) throw { code: 'STORAGE_ERROR', message: 'تعذر حفظ البيانات.' };
      return COUNTED;
    };
    const { onPrinted, onNotRecorded } = printReceipt(deal, 'r1');
    await waitFor(() => expect(onPrinted).toHaveBeenCalledTimes(1));
    expect(calls).toBe(2);
    expect(onNotRecorded).not.toHaveBeenCalled();
  });

  it.each([
    ['another computer counted it meanwhile', { deal: makeDeal([{ ...receipts[0], printedAt: COUNTED.printedAt }]) }, true],
    ['the fresh record shows no print', { deal: makeDeal([receipts[0]]) }, false],
    ['the deal cannot be read', { refuse: true }, true],
  ])('reads the deal again before an original: %s', async (_, fresh, copy) => {
    const deal = makeDeal([receipts[0]]);
    const core = await startCore(deal);
    if ('deal' in fresh) core.handlers.deal_get = () => fresh.deal;
    else core.refusals.set('deal_get', { code: 'FORBIDDEN', message: 'أدخل رمز المكتب لفتح المالية.' });
    const { onDone } = printReceipt(deal, 'r1');
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(count(core, 'deal_get')).toBe(1);
    expect(prints[0].sheet.includes('نسخة — طُبعت في')).toBe(copy);
  });

  it('does not read the deal again when the record already shows a print', async () => {
    const deal = makeDeal([{ ...receipts[0], printedAt: COUNTED.printedAt }]);
    const core = await startCore(deal);
    const { onDone } = printReceipt(deal, 'r1');
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(count(core, 'deal_get')).toBe(0);
    expect(prints[0].sheet).toContain('نسخة — طُبعت في');
  });

  it('prints a receipt printed once and then corrected as an original until printed after the correction', async () => {
    const corrected = {
      id: 'r1',
      amount: '300000.000',
      correctedAmount: '250000.000',
      date: '2025-03-01',
      corrections: [{ at: '2025-03-10T09:00:00Z', amount: '250000.000' }],
      printedAt: '2025-03-02T10:00:00Z',
      lastPrintedAt: '2025-03-02T10:00:00Z',
      prints: 1,
    };
    const deal = makeDeal([corrected]);
    localStorage.setItem(MARKS_KEY, JSON.stringify(['r1'])); // this computer's print before the correction
    await startCore(deal);
    const first = printReceipt(deal, 'r1');
    await waitFor(() => expect(first.onPrinted).toHaveBeenCalled());
    expect(prints[0].sheet).toContain('وصل قبض مصحَّح');
    expect(prints[0].sheet).not.toContain('نسخة');
    expect(readMarks()).toEqual(['r1', 'r1#1']);

    const second = printReceipt(deal, 'r1');
    await waitFor(() => expect(second.onDone).toHaveBeenCalled());
    expect(prints[1].sheet).toContain('نسخة — طُبعت في');
  });

  it('prints nothing and shows the letterhead message when the office data cannot be read', async () => {
    const deal = makeDeal(receipts);
    const core = await startCore(deal);
    core.refusals.set('office_get', { code: 'SESSION_LOCKED', message: 'البرنامج مقفل. أدخل رمز المكتب.' });
    const { onDone } = printReceipt(deal, 'r1');
    const dialog = await screen.findByRole('dialog', { name: 'وصل قبض' });
    expect(dialog.textContent).toContain(LETTERHEAD_MESSAGE);
    expect(prints).toHaveLength(0);
    expect(onDone).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق' }));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(count(core, 'receipt_printed')).toBe(0);
  });

  it('ends at once, printing nothing, for a receipt the deal does not hold', async () => {
    const deal = makeDeal(receipts);
    await startCore(deal);
    const { onDone } = printReceipt(deal, 'r9');
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(prints).toHaveLength(0);
  });

  it('gives an 80 mm receipt a page as long as the measured sheet plus 16 mm, and removes the rule afterwards', async () => {
    localStorage.setItem('quarn-receipt-paper', '80mm');
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return { height: this.classList.contains('receipt-sheet') ? 378 : 0 } as DOMRect;
    });
    const deal = makeDeal(receipts);
    await startCore(deal);
    const { onDone } = printReceipt(deal, 'r1');
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(prints[0].args).toEqual({ paper: '80mm', lengthMm: 117, fileName: 'quarn-receipt-3FA85F-1' });
    expect(prints[0].rules).toContain('@page sheet-80mm { size: 80mm 117mm; }');
    expect(document.head.textContent).not.toContain('117mm');
  });

  it('shows the shell refusal and counts nothing when printing failed', async () => {
    const deal = makeDeal(receipts);
    const core = await startCore(deal);
    answers.push({ refuse: 'تعذرت الطباعة: الطابعة غير متاحة.' });
    const { onDone } = printReceipt(deal, 'r1');
    const dialog = await screen.findByRole('dialog', { name: 'وصل قبض' });
    expect(dialog.textContent).toContain('تعذرت الطباعة: الطابعة غير متاحة.');
    expect(localStorage.getItem(MARKS_KEY)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق' }));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(count(core, 'receipt_printed')).toBe(0);
  });

  it('outside the program prints with the page and counts the print after "afterprint"', async () => {
    delete (globalThis as { __QUARN__?: unknown }).__QUARN__;
    const deal = makeDeal(receipts);
    await startCore(deal);
    const print = vi.spyOn(window, 'print').mockImplementation(() => window.dispatchEvent(new Event('afterprint')));
    const { onDone, onPrinted } = printReceipt(deal, 'r1');
    await waitFor(() => expect(onPrinted).toHaveBeenCalled());
    expect(print).toHaveBeenCalledTimes(1);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(readMarks()).toEqual(['r1']);
    expect(document.head.textContent).not.toContain('@page');
  });
});

describe('PropertySheetPrint', () => {
  const COVER = `quarn://localhost/media/${'a'.repeat(8)}-1111-4222-8333-${'b'.repeat(12)}`;

  /** A property with a stored cover in the last list, and the engine's decode of images as given. */
  async function withCover(decode: (this: HTMLImageElement) => Promise<void>) {
    const core = new FakeCore();
    core.unlocked = true;
    const property = makeProperty(1);
    core.properties = [property];
    core.media = { [property.id]: [[COVER.slice(-36), 'cover.jpg', 'image', 'image/jpeg', 10, 'available']] };
    const backend = await newPageLife(core);
    await backend.list();
    Object.defineProperty(HTMLImageElement.prototype, 'decode', { configurable: true, value: decode });
    onTestFinished(() => {
      delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    });
    return property;
  }

  it('prints once the cover, at preview size, is decoded', async () => {
    let arrive = () => undefined as void;
    const asked: string[] = [];
    const property = await withCover(function () {
      asked.push(this.getAttribute('src')!);
      return new Promise((resolve) => (arrive = resolve));
    });
    const onDone = vi.fn();
    render(<PropertySheetPrint property={property} onDone={onDone} />);
    await waitFor(() => expect(asked).toEqual([`${COVER}?size=preview`]));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(prints).toHaveLength(0); // still waiting for the picture
    arrive();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(prints).toHaveLength(1);
  });

  it('prints on A4 with margins left to the shell, and without waiting for a photo that never loads', async () => {
    // The engine's decode of an image that never arrives never settles.
    const property = await withCover(() => new Promise(() => undefined));
    const onDone = vi.fn();
    render(<PropertySheetPrint property={property} onDone={onDone} />);
    await waitFor(() => expect(onDone).toHaveBeenCalled(), { timeout: 8000 });
    expect(prints[0].args).toEqual({ paper: 'a4', fileName: `quarn-property-${property.id.slice(0, 6).toUpperCase()}` });
    expect(prints[0].rules).toContain('@page { margin: 0 }');
    expect(prints[0].sheet).toContain('رقم العقار: ');
    expect(prints[0].sheet).toContain('— للبيع');
    expect(document.querySelector('.print-root img')!.getAttribute('src')).toBe(`${COVER}?size=preview`);
  });
});
