// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../lib/backend';
import { Amount, CommissionAmount, CurrencyScope } from './Amount';
import { Button } from './Button';
import { Dialog, useCloseGuard } from './Dialog';
import { GENERIC_FAILURE_TEXT, errorText } from './errorText';
import { SEARCH_LABEL, SearchBox, SecretField, SelectField, TextAreaField, TextField } from './fields';
import { focusFirstInvalid, installFocusKeeper } from './focus';
import { isolateNumbers } from './isolate';
import { LimitedTextArea, cutToLimit } from './LimitedField';
import { Pager } from './Pager';
import { FieldsReadOnly } from './readOnly';
import { announceRemindersChanged, onRemindersChanged } from './reminders';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const markup = (node: React.ReactNode) => renderToStaticMarkup(<>{node}</>);

describe('errorText', () => {
  it.each([
    ['an English error', new Error('boom'), GENERIC_FAILURE_TEXT],
    ['an Arabic error', new Error('تعذر الحفظ.'), 'تعذر الحفظ.'],
    ['a refusal with a date', new BackendError('VALIDATION_ERROR', 'تاريخ القبض أقدم من سنة (قبل 2024-03-01). راجع التاريخ.'), 'تاريخ القبض أقدم من سنة (قبل 1/3/2024). راجع التاريخ.'],
    ['a text', 'نص', GENERIC_FAILURE_TEXT],
    ['nothing', undefined, GENERIC_FAILURE_TEXT],
  ])('%s', (_what, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });

  it('logs a failure without Arabic, but not a missing one', () => {
    const failure = new Error('boom');
    errorText(failure);
    expect(console.error).toHaveBeenCalledWith('[quarn] failure without an Arabic message', failure);
    vi.mocked(console.error).mockClear();
    errorText(null);
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe('isolateNumbers', () => {
  it.each([
    ['اتصل على 0770 123 4567 اليوم', 'اتصل على <bdi dir="ltr">0770 123 4567</bdi> اليوم'],
    ['في 5/3/2025 الساعة 2:07', 'في <bdi dir="ltr">5/3/2025</bdi> الساعة <bdi dir="ltr">2:07</bdi>'],
    ['المبلغ 1,500,000 د.ع', 'المبلغ <bdi dir="ltr">1,500,000</bdi> د.ع'],
    ['الهاتف +964 770 123', 'الهاتف <bdi dir="ltr">+964 770 123</bdi>'],
    ['رقم \u20665/3/2025\u2069 معزول', 'رقم \u20665/3/2025\u2069 معزول'],
  ])('%j', (text, html) => {
    expect(markup(isolateNumbers(text))).toBe(html);
  });

  it('returns a text without numbers to isolate unchanged, as a text', () => {
    expect(isolateNumbers('المساحة 250 م²')).toBe('المساحة 250 م²');
  });

  it('never renders user text as HTML', () => {
    expect(markup(isolateNumbers('<b>1,000</b>'))).toBe('&lt;b&gt;<bdi dir="ltr">1,000</bdi>&lt;/b&gt;');
  });
});

describe('Button', () => {
  it('ignores clicks while busy and says so', () => {
    const click = vi.fn();
    const { rerender } = render(
      <Button busy onClick={click}>
        حفظ
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'حفظ' });
    fireEvent.click(button);
    expect(click).not.toHaveBeenCalled();
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(button.getAttribute('type')).toBe('button');
    expect(button.querySelector('.spin')).not.toBeNull();
    rerender(<Button onClick={click}>حفظ</Button>);
    fireEvent.click(button);
    expect(click).toHaveBeenCalledTimes(1);
    expect(button.hasAttribute('aria-busy')).toBe(false);
  });
});

describe('fields', () => {
  it('labels a field, marks it invalid and names its error and hint', () => {
    render(<TextField label="الحي" required error="اكتب اسم الحي أو المنطقة." hint="مثل المنصور" id="district" />);
    const input = screen.getByLabelText(/الحي/);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-describedby')).toBe('district-error district-hint');
    expect(document.getElementById('district-error')?.textContent).toBe('اكتب اسم الحي أو المنطقة.');
  });

  it('offers the empty choice first unless it is turned off', () => {
    const { rerender } = render(<SelectField label="النوع" value="" onChange={() => undefined} options={{ a: 'أ', b: 'ب' }} />);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['غير محدد', 'أ', 'ب']);
    rerender(<SelectField label="النوع" value="a" onChange={() => undefined} options={[['a', 'أ']]} empty="" />);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['أ']);
  });

  it('shows and hides the office code', () => {
    render(<SecretField value="1234" onChange={() => undefined} numeric />);
    const input = screen.getByLabelText('رمز المكتب') as HTMLInputElement;
    expect([input.type, input.maxLength, input.getAttribute('dir')]).toEqual(['password', 6, 'ltr']);
    const toggle = screen.getByRole('button', { name: 'إظهار الرمز' });
    fireEvent.click(toggle);
    expect(input.type).toBe('text');
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
  });

  // The fields the form test does not reach: while read-only they take neither a change
  // nor a paste cut to the limit, and they take both again once the flag is off.
  it.each([
    ['the office code', (v: string, set: (v: string) => void) => <SecretField label="الحقل" value={v} onChange={set} />],
    ['a text area', (v: string, set: (v: string) => void) => <TextAreaField label="الحقل" value={v} onChange={set} />],
    ['a limited text area', (v: string, set: (v: string) => void) => <LimitedTextArea label="الحقل" value={v} onChange={set} limit={4} />],
  ])('%s takes no change while read-only', (_what, field) => {
    function Held({ held }: { held: boolean }) {
      const [value, setValue] = useState('ab');
      return <FieldsReadOnly value={held}>{field(value, setValue)}</FieldsReadOnly>;
    }
    const { rerender } = render(<Held held />);
    const box = screen.getByLabelText('الحقل') as HTMLInputElement;
    expect(box.readOnly).toBe(true);
    fireEvent.change(box, { target: { value: 'abc' } });
    fireEvent.paste(box, { clipboardData: { getData: () => 'xyz' } });
    expect(box.value).toBe('ab');
    rerender(<Held held={false} />);
    expect(box.readOnly).toBe(false);
    fireEvent.change(box, { target: { value: 'abc' } });
    expect(box.value).toBe('abc');
  });
});

describe('Dialog', () => {
  it('lets Escape ask the close handler, and a busy dialog ignore it however often it comes', () => {
    const close = vi.fn();
    const { rerender } = render(
      <Dialog title="حذف" onClose={close}>
        <p>نص</p>
      </Dialog>,
    );
    const dialog = screen.getByRole('dialog', { hidden: true });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(close).toHaveBeenCalledTimes(1);
    rerender(
      <Dialog title="حذف" onClose={close} busy>
        <p>نص</p>
      </Dialog>,
    );
    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(close).toHaveBeenCalledTimes(1);
    expect((screen.getByRole('button', { name: 'إغلاق النافذة', hidden: true }) as HTMLButtonElement).disabled).toBe(true);
    expect(dialog.hasAttribute('open')).toBe(true);
  });

  it('shows itself again when the platform closes it, and asks the page', () => {
    const close = vi.fn();
    render(
      <Dialog title="حذف" onClose={close}>
        <p>نص</p>
      </Dialog>,
    );
    const dialog = screen.getByRole('dialog', { hidden: true });
    dialog.removeAttribute('open');
    fireEvent(dialog, new Event('close'));
    expect(dialog.hasAttribute('open')).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('gives the first focus to the marked field, and the title its accessible name', () => {
    render(
      <Dialog title="رمز المكتب" onClose={() => undefined}>
        <TextField label="أ" />
        <TextField label="ب" autoFocus />
      </Dialog>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText('ب'));
    expect(screen.getByRole('dialog', { name: 'رمز المكتب', hidden: true })).toBeTruthy();
  });

  it('returns the focus to the opener, or to the element with its focus key when it comes back', async () => {
    function Page({ open, opener, again }: { open: boolean; opener: boolean; again: boolean }) {
      return (
        <main>
          {opener && <button data-focus-key="row-7">فتح</button>}
          {again && <button data-focus-key="row-7">فتح من جديد</button>}
          {open && (
            <Dialog title="نافذة" onClose={() => undefined}>
              <TextField label="حقل" autoFocus />
            </Dialog>
          )}
        </main>
      );
    }
    const { rerender } = render(<Page open={false} opener again={false} />);
    screen.getByRole('button', { name: 'فتح' }).focus();
    rerender(<Page open opener again={false} />);
    expect(document.activeElement).toBe(screen.getByLabelText('حقل'));
    rerender(<Page open={false} opener again={false} />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'فتح' }));

    rerender(<Page open opener again={false} />);
    rerender(<Page open opener={false} again={false} />);
    rerender(<Page open={false} opener={false} again={false} />);
    rerender(<Page open={false} opener={false} again />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'فتح من جديد' })));
  });

  it('asks before closing unsaved changes', () => {
    const close = vi.fn();
    function Form({ dirty }: { dirty: boolean }) {
      const { requestClose, confirmation } = useCloseGuard(dirty, close);
      return (
        <>
          <button onClick={requestClose}>إغلاق</button>
          {confirmation}
        </>
      );
    }
    const { rerender } = render(<Form dirty={false} />);
    fireEvent.click(screen.getByText('إغلاق'));
    expect(close).toHaveBeenCalledTimes(1);
    rerender(<Form dirty />);
    fireEvent.click(screen.getByText('إغلاق'));
    expect(screen.getByText('عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('متابعة التعديل');
    fireEvent.click(screen.getByText('متابعة التعديل'));
    expect(screen.queryByText('تغييرات غير محفوظة')).toBeNull();
    fireEvent.click(screen.getByText('إغلاق'));
    fireEvent.click(screen.getByText('إغلاق دون حفظ'));
    expect(close).toHaveBeenCalledTimes(2);
  });
});

describe('Pager', () => {
  function Paged({ total, size = 10 }: { total: number; size?: number }) {
    const [page, setPage] = useState(1);
    return <Pager page={page} total={total} size={size} onChange={setPage} />;
  }

  it('hides itself when everything fits on one page', () => {
    const { container } = render(<Paged total={10} />);
    expect(container.innerHTML).toBe('');
  });

  it('shows the range and moves between pages', () => {
    const { container } = render(<Paged total={21} />);
    const range = () => container.querySelector('.pager span')?.textContent;
    const previous = screen.getByRole('button', { name: 'الصفحة السابقة' }) as HTMLButtonElement;
    const next = screen.getByRole('button', { name: 'الصفحة التالية' }) as HTMLButtonElement;
    expect(range()).toBe('1–10 من 21');
    expect(screen.getByText('صفحة 1 من 3')).toBeTruthy();
    expect([previous.disabled, next.disabled]).toEqual([true, false]);
    fireEvent.click(next);
    fireEvent.click(next);
    expect(range()).toBe('21–21 من 21');
    expect([previous.disabled, next.disabled]).toEqual([false, true]);
  });

  it('hands the focus to the other button when the focused one becomes disabled', () => {
    render(<Paged total={11} />);
    const previous = screen.getByRole('button', { name: 'الصفحة السابقة' });
    const next = screen.getByRole('button', { name: 'الصفحة التالية' });
    next.focus();
    fireEvent.click(next);
    expect(document.activeElement).toBe(previous);
    // The focus fell to the document after the press: still handed over.
    previous.blur();
    fireEvent.click(previous);
    expect(document.activeElement).toBe(next);
  });
});

describe('LimitedTextArea', () => {
  function Limited({ initial = '', limit = 10 }: { initial?: string; limit?: number }) {
    const [value, setValue] = useState(initial);
    return <LimitedTextArea label="ملاحظات" value={value} onChange={setValue} limit={limit} hint="اختياري" />;
  }
  const area = () => screen.getByLabelText('ملاحظات') as HTMLTextAreaElement;
  const hint = () => area().parentElement?.querySelector('small:not(.field-error)')?.textContent;

  it('cuts a paste over the limit at whole characters and says so', () => {
    render(<Limited initial="abcdef" />);
    area().setSelectionRange(6, 6);
    fireEvent.paste(area(), { clipboardData: { getData: () => 'gh😀ij' } });
    // "abcdef" + "gh" = 8 units; the emoji takes two, "i" would be the eleventh.
    expect(area().value).toBe('abcdefgh😀');
    expect(hint()).toBe('قُصّ النص الملصق إلى 10 أحرف؛ راجع آخره.');
    fireEvent.change(area(), { target: { value: 'abcdefgh😀'.slice(0, 8) } });
    expect(hint()).toBe('بقي حرفان من 10.');
  });

  it('does not split a character the paste ends in', () => {
    render(<Limited initial="abcdefgh" />);
    area().setSelectionRange(8, 8);
    fireEvent.paste(area(), { clipboardData: { getData: () => 'x😀' } });
    expect(area().value).toBe('abcdefghx');
    expect(hint()).toBe('قُصّ النص الملصق إلى 10 أحرف؛ راجع آخره.');
    expect(cutToLimit('😀😀', 3)).toBe('😀');
  });

  it('pastes in place of the selection when it fits', () => {
    render(<Limited initial="abcdefghij" />);
    area().setSelectionRange(2, 8);
    fireEvent.paste(area(), { clipboardData: { getData: () => 'XYZ' } });
    // Fits: left to the browser, which jsdom does not emulate.
    expect(area().value).toBe('abcdefghij');
    expect(hint()).toBe('بلغ النص الحد: 10 أحرف.');
  });

  it('counts down from 80 % of the limit and shows the own hint before', () => {
    const { unmount } = render(<Limited initial="abcdefg" />);
    expect(hint()).toBe('اختياري');
    unmount();
    render(<Limited initial="abcdefgh" />);
    expect(hint()).toBe('بقي حرفان من 10.');
    expect(area().maxLength).toBe(10);
  });
});

describe('Amount', () => {
  it('shows big integers and amount texts in an isolate with the unit in force', () => {
    expect(markup(<Amount value={-1_500n} />)).toBe('<span class="amount"><bdi dir="ltr">\u22121.5</bdi> د.ع</span>');
    expect(markup(<Amount value="1500000.000" unit="" />)).toBe('<span class="amount"><bdi dir="ltr">1,500,000</bdi></span>');
    expect(markup(<CurrencyScope currency="USD"><Amount value="2.50" /></CurrencyScope>)).toContain('2.5</bdi> $');
    expect(markup(<CommissionAmount monthly="250.400" rule={2} />)).toBe('≈ <span class="amount"><bdi dir="ltr">250</bdi> د.ع</span>');
    expect(markup(<CommissionAmount monthly="250.400" rule={1} />)).not.toContain('≈');
  });
});

describe('reminders signal', () => {
  it('tells every listener until it stops listening', () => {
    const heard = vi.fn();
    const stop = onRemindersChanged(heard);
    act(() => announceRemindersChanged());
    stop();
    announceRemindersChanged();
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe('SearchBox', () => {
  it('is named by its label and clears itself back into focus', () => {
    function Search() {
      const [value, setValue] = useState('زيونة');
      return <SearchBox value={value} onChange={setValue} />;
    }
    render(<Search />);
    const box = screen.getByRole('searchbox', { name: SEARCH_LABEL }) as HTMLInputElement;
    expect(box.placeholder).toBe(SEARCH_LABEL);
    fireEvent.click(screen.getByRole('button', { name: 'مسح البحث' }));
    expect(box.value).toBe('');
    expect(document.activeElement).toBe(box);
  });

  // A stand-in observer whose reports the test makes, and a canvas measuring ten pixels a
  // character; `run` gets the observers made.
  function withObserver(run: (observers: { callback: ResizeObserverCallback; observed: Element[] }[]) => void) {
    const observers: { callback: ResizeObserverCallback; observed: Element[] }[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observed: Element[] = [];
        constructor(readonly callback: ResizeObserverCallback) {
          observers.push(this);
        }
        observe(element: Element) {
          this.observed.push(element);
        }
        disconnect() {
          this.observed = [];
        }
      },
    );
    const getContext = vi
      .spyOn(HTMLCanvasElement.prototype, 'getContext')
      .mockReturnValue({ font: '', measureText: (text: string) => ({ width: text.length * 10 }) } as never);
    try {
      run(observers);
    } finally {
      getContext.mockRestore();
      vi.unstubAllGlobals();
    }
  }
  const [label, medium, short] = ['ا'.repeat(30), 'ب'.repeat(20), 'ت'.repeat(5)];

  it('fits its placeholder to the width its observer reports, forcing no layout of its own', () => {
    withObserver((observers) => {
      const laidOut = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get');
      try {
        render(<SearchBox value="" onChange={() => undefined} label={label} placeholders={[medium, short]} />);
        const box = screen.getByRole('searchbox', { name: label }) as HTMLInputElement;
        expect(box.placeholder).toBe(label);
        const [observer] = observers;
        expect(observer.observed).toEqual([box]);
        for (const [width, expected] of [
          [300, label],
          [299, medium],
          [200, medium],
          [60, short],
          [10, short],
        ] as const) {
          act(() => observer.callback([{ contentRect: { width } } as ResizeObserverEntry], observer as never));
          expect(box.placeholder, `width ${width}`).toBe(expected);
        }
        expect(laidOut).not.toHaveBeenCalled();
      } finally {
        laidOut.mockRestore();
      }
    });
  });

  it('keeps its placeholder while it holds text and fits it to the last width once emptied', () => {
    withObserver((observers) => {
      function Search() {
        const [value, setValue] = useState('');
        return <SearchBox value={value} onChange={setValue} label={label} placeholders={[medium, short]} />;
      }
      render(<Search />);
      const box = screen.getByRole('searchbox', { name: label }) as HTMLInputElement;
      const [observer] = observers;
      const report = (width: number) =>
        act(() => observer.callback([{ contentRect: { width } } as ResizeObserverEntry], observer as never));
      report(300);
      fireEvent.change(box, { target: { value: 'زيونة' } });
      report(60);
      expect(box.placeholder).toBe(label);
      fireEvent.click(screen.getByRole('button', { name: 'مسح البحث' }));
      expect(box.placeholder).toBe(short);
      // Typed and emptied again with no report between: the last width still holds.
      fireEvent.change(box, { target: { value: 'ك' } });
      report(250);
      fireEvent.change(box, { target: { value: '' } });
      expect(box.placeholder).toBe(medium);
    });
  });
});

describe('focus helpers', () => {
  it('opens the disclosure around the first invalid field of the topmost dialog and focuses it', async () => {
    render(
      <main>
        <TextField label="خارج" error="خطأ خارج النافذة." />
        <Dialog title="نموذج" onClose={() => undefined}>
          <details>
            <summary>المزيد</summary>
            <TextField label="داخل" error="خطأ داخل النافذة." />
          </details>
        </Dialog>
      </main>,
    );
    focusFirstInvalid();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('داخل')));
    expect((screen.getByText('المزيد').parentElement as HTMLDetailsElement).open).toBe(true);
  });

  it('falls back to the main heading when the focused element leaves the page', async () => {
    installFocusKeeper();
    function Page({ shown }: { shown: boolean }) {
      return (
        <main>
          <h1>العقارات</h1>
          {shown && <button>حذف</button>}
        </main>
      );
    }
    const { rerender } = render(<Page shown />);
    screen.getByRole('button', { name: 'حذف' }).focus();
    rerender(<Page shown={false} />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'العقارات' })));
  });
});
