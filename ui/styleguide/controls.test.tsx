// @vitest-environment jsdom
// The style guide's controls are the pattern the screens copy: each one must be
// reachable by its accessible name.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { StyleGuide } from './StyleGuide';

afterEach(cleanup);

describe('style guide controls', () => {
  it('every button and form control has an accessible name', () => {
    const { container } = render(<StyleGuide />);
    const unnamedButtons = screen
      .getAllByRole('button', { hidden: true })
      .filter((b) => !(b.getAttribute('aria-label') || b.textContent?.trim()));
    expect(unnamedButtons.map((b) => b.outerHTML)).toEqual([]);
    const fields = [...container.querySelectorAll('input, select, textarea')];
    const unlabeled = fields.filter((f) => {
      const el = f as HTMLInputElement;
      return !el.labels?.length && !el.getAttribute('aria-label');
    });
    expect(unlabeled.map((f) => f.outerHTML)).toEqual([]);
  });

  it('marks invalid controls and busy buttons with their ARIA states', () => {
    render(<StyleGuide />);
    const rent = screen.getByLabelText('الإيجار');
    expect(rent.getAttribute('aria-invalid')).toBe('true');
    expect(rent.closest('.money-control')?.getAttribute('data-invalid')).toBe('true');
    const busy = screen.getByRole('button', { name: /جارٍ الحفظ/ });
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect(busy.getAttribute('aria-disabled')).toBe('true');
  });
});
