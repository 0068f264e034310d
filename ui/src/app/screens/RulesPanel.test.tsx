// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../testing/fakeCore';
import { newPageLife } from '../testing/harness';

vi.mock('../../lib/backend', async (importOriginal) =>
  (await import('../testing/mockBackend')).mockedBackend(importOriginal as never),
);

afterEach(cleanup);

describe('the rules in Settings', () => {
  it('lists the topics before any acceptance and the Baghdad day of the acceptance after it', async () => {
    const core = new FakeCore();
    await newPageLife(core);
    const { RulesPanel } = await import('./RulesGate');
    render(<RulesPanel />);
    expect(await screen.findByText(/بيانات المكتب على هذا الجهاز · رمز المكتب سري/)).toBeTruthy();
    cleanup();

    core.unlocked = true;
    core.rulesVersion = 2;
    core.rulesAcceptedAt = '2025-03-01T22:30:00Z';
    render(<RulesPanel />);
    await waitFor(() => expect(screen.getByText(/النسخة 2\. وافق عليها المكتب في/).textContent).toContain('2/3/2025'));
    fireEvent.click(screen.getByRole('button', { name: 'عرض القواعد والإرشادات' }));
    const dialog = await screen.findByRole('dialog', { name: 'القواعد والإرشادات' });
    expect(within(dialog).getAllByRole('listitem')).toHaveLength(3);
  });
});
