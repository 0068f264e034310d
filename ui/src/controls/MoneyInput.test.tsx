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
