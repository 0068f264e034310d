// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { makeAmountNote } from '../lib';
import { MONEY_TOO_LARGE, MoneyInput, NEGATIVE_MONEY, UNREADABLE_MONEY, moneyDisplay, parseMoneyText } from './MoneyInput';

afterEach(cleanup);

describe('reading a typed amount', () => {
  it.each([
    ['', ''],
    ['١٬٥٠٠٬٠٠٠', '1500000'],
    ['1,500,000', '1500000'],
    ['1.500.000', '1500000'],
    ['1 500 000', '1500000'],
    ['2.25 مليار', '2250000000'],
    ['1.5مليون', '1500000'],
    ['3 آلاف', '3000'],
    ['250 الف', '250000'],
    ['0', '0'],
    ['\u200f750000', '750000'],
    ['999999999999999', '999999999999999'],
  ])('%j reads as %j', (typed, value) => {
    expect(parseMoneyText(typed)).toEqual({ ok: true, value });
  });

  it.each([
    ['1.2345 مليون', UNREADABLE_MONEY],
    ['1,500.000', UNREADABLE_MONEY],
    ['15,00', UNREADABLE_MONEY],
    ['1.5', UNREADABLE_MONEY],
    ['000,500', UNREADABLE_MONEY],
    ['مليون', UNREADABLE_MONEY],
    ['-500', NEGATIVE_MONEY],
    ['500\u2212', NEGATIVE_MONEY],
    ['1000000000000000', MONEY_TOO_LARGE],
    ['1000000 مليار', MONEY_TOO_LARGE],
  ])('%j is refused', (typed, error) => {
    expect(parseMoneyText(typed)).toEqual({ ok: false, error });
  });

  it.each([
    ['1500000', '1,500,000'],
    ['1500000.500', '1,500,000.5'],
    [makeAmountNote('x'), ''],
  ])('shows %j as %j', (value, shown) => {
    expect(moneyDisplay(value)).toBe(shown);
  });
});

let stored = '';
function Host({ initial = '' }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  stored = value;
  return (
    <>
      <MoneyInput label="السعر" value={value} onChange={setValue} />
      <button type="button" onClick={() => setValue('')}>
        مسح
      </button>
    </>
  );
}

describe('the money field', () => {
  const field = () => screen.getByLabelText('السعر') as HTMLInputElement;
  const type = (text: string) => fireEvent.change(field(), { target: { value: text } });

  it('groups digits typed one by one and keeps the caret after an inserted digit', () => {
    render(<Host />);
    field().focus();
    for (const digit of '1234567') type(field().value + digit);
    expect(field().value).toBe('1,234,567');
    expect(stored).toBe('1234567');
    expect(field().selectionStart).toBe(9);
    type('1,2934,567');
    expect(field().value).toBe('12,934,567');
    expect(field().selectionStart).toBe(4);
  });

  it('deletes the digit before a comma on Backspace', () => {
    render(<Host initial="1234" />);
    field().focus();
    field().setSelectionRange(2, 2);
    fireEvent.keyDown(field(), { key: 'Backspace' });
    expect(field().selectionStart).toBe(1);
    type(',234');
    expect(field().value).toBe('234');
  });

  it('keeps a scaled text as typed, previews it and shows it grouped after leaving', () => {
    render(<Host />);
    field().focus();
    type('1.5 مليون');
    expect(field().value).toBe('1.5 مليون');
    expect(screen.getByText('مليون')).toBeTruthy();
    expect(screen.getByText('1,500,000')).toBeTruthy();
    fireEvent.blur(field());
    expect(field().value).toBe('1,500,000');
  });

  it('holds back the reading error while typing and stores it as a note', () => {
    render(<Host />);
    field().focus();
    type('15,00');
    expect(stored).toBe(makeAmountNote(UNREADABLE_MONEY));
    const shownError = () => document.querySelector('.field-error')?.textContent?.replace(/[\u2066-\u2069]/g, '') ?? null;
    expect(shownError()).toBeNull();
    fireEvent.blur(field());
    expect(shownError()).toBe(UNREADABLE_MONEY);
    expect(field().value).toBe('15,00');
    fireEvent.click(screen.getByRole('button', { name: 'مسح' }));
    expect(field().value).toBe('');
    expect(shownError()).toBeNull();
  });
});

describe('the money field around its input', () => {
  const field = () => screen.getByLabelText('السعر', { selector: 'input' }) as HTMLInputElement;
  const shown = (selector: string) => document.querySelector(selector)?.textContent?.replace(/[\u2066-\u2069]/g, '') ?? null;

  function Parent({ secret, warning, error, reset }: { secret?: boolean; warning?: string; error?: string; reset?: string }) {
    const [value, setValue] = useState('1500000');
    return (
      <>
        <MoneyInput label="السعر" value={value} onChange={setValue} secret={secret} warning={warning} error={error} />
        <button type="button" onClick={() => setValue(reset ?? '')}>
          إعادة
        </button>
      </>
    );
  }

  it('hides a secret price until "إظهار السعر" is pressed, and again on a second press', () => {
    render(<Parent secret warning="هل تقصد 1,500,000,000 د.ع؟" />);
    const toggle = screen.getByRole('button', { name: 'إظهار السعر' });
    expect([field().type, toggle.getAttribute('aria-pressed')]).toEqual(['password', 'false']);
    expect([shown('.amount-scale'), shown('.amount-preview'), shown('.amount-warning')]).toEqual([null, null, null]);
    fireEvent.click(toggle);
    expect([field().type, toggle.getAttribute('aria-pressed')]).toEqual(['text', 'true']);
    expect([shown('.amount-scale'), shown('.amount-preview'), shown('.amount-warning')]).toEqual([
      'مليون',
      '1,500,000 د.ع',
      'هل تقصد 1,500,000,000 د.ع؟',
    ]);
    fireEvent.click(toggle);
    expect(field().type).toBe('password');
  });

  it('shows the warning only while the field has no focus and no error', () => {
    render(<Parent warning="تحقق من المبلغ" />);
    expect(shown('.amount-warning')).toBe('تحقق من المبلغ');
    fireEvent.focus(field());
    expect(shown('.amount-warning')).toBeNull();
    fireEvent.change(field(), { target: { value: '15,00' } });
    fireEvent.blur(field());
    expect(shown('.field-error')).toBe(UNREADABLE_MONEY);
    expect(shown('.amount-warning')).toBeNull();
  });

  it('deletes the digit after a comma on Delete', () => {
    render(<Parent />);
    fireEvent.focus(field());
    field().setSelectionRange(1, 1);
    fireEvent.keyDown(field(), { key: 'Delete' });
    expect(field().selectionStart).toBe(2);
    fireEvent.change(field(), { target: { value: '1,00,000' } });
    expect(field().value).toBe('100,000');
  });

  it('shows the parent value after a reset over an unreadable text', () => {
    render(<Parent reset="750000" />);
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: '1.5' } });
    expect(field().value).toBe('1.5');
    fireEvent.click(screen.getByRole('button', { name: 'إعادة' }));
    expect(field().value).toBe('750,000');
  });

  it('shows its own reading error in place of the parent error, even while focused', () => {
    render(<Parent error="أدخل سعراً أكبر من صفر." />);
    expect(shown('.field-error')).toBe('أدخل سعراً أكبر من صفر.');
    fireEvent.focus(field());
    fireEvent.change(field(), { target: { value: '-5' } });
    expect(shown('.field-error')).toBe(NEGATIVE_MONEY);
    expect(document.querySelectorAll('.field-error')).toHaveLength(1);
  });
});
