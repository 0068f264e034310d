// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SwapFields, type SwapDraft } from './SwapFields';

afterEach(cleanup);

const ERROR = 'حدد من يدفع الفارق السعري.';

// The label of the field whose notes hold the error, or null when none shows it.
function errorField(): string | null {
  const error = document.querySelector('.field-error');
  return error?.closest('.field')?.querySelector('label')?.textContent?.replace(' *', '') ?? null;
}

describe('swap fields', () => {
  it.each<[string, SwapDraft | null, string]>([
    ['no terms', null, 'نوع البدل'],
    ['a difference without payer', { mode: 'difference', difference: '5000', payer: '' }, 'من يدفع الفارق؟'],
    ['a difference with its payer', { mode: 'difference', difference: '', payer: 'owner' }, 'الفارق السعري (د.ع)'],
    ['a direct swap', { mode: 'direct' }, 'نوع البدل'],
  ])('put the error of %s under its field', (_name, value, label) => {
    render(<SwapFields value={value} onChange={() => undefined} error={ERROR} />);
    expect(errorField()).toBe(label);
    expect(document.querySelectorAll('.field-error')).toHaveLength(1);
  });

  it('offer the empty mode only while no terms exist and start a difference empty', () => {
    const onChange = vi.fn();
    const { rerender } = render(<SwapFields value={null} onChange={onChange} />);
    const mode = () => screen.getByLabelText('نوع البدل') as HTMLSelectElement;
    expect([...mode().options].map((o) => o.text)).toEqual(['حدد نوع البدل', 'بدل مباشر', 'بدل مع فارق سعري']);
    expect(screen.queryByLabelText(/الفارق السعري/)).toBeNull();
    fireEvent.change(mode(), { target: { value: 'difference' } });
    expect(onChange).toHaveBeenLastCalledWith({ mode: 'difference', difference: '', payer: '' });

    rerender(<SwapFields value={{ mode: 'difference', difference: '', payer: '' }} onChange={onChange} unit="$" />);
    expect([...mode().options].map((o) => o.text)).toEqual(['بدل مباشر', 'بدل مع فارق سعري']);
    expect(screen.getByLabelText(/الفارق السعري \(\$\)/)).toBeTruthy();
    const payer = screen.getByLabelText('من يدفع الفارق؟') as HTMLSelectElement;
    expect(payer.options[0].text).toBe('اختر من يدفع الفارق');
    fireEvent.change(payer, { target: { value: 'counterparty' } });
    expect(onChange).toHaveBeenLastCalledWith({ mode: 'difference', difference: '', payer: 'counterparty' });
    fireEvent.change(mode(), { target: { value: 'direct' } });
    expect(onChange).toHaveBeenLastCalledWith({ mode: 'direct' });
  });
});
