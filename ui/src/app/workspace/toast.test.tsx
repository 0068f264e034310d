// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToast } from './toast';
import type { Notify } from './toast';

let notify: Notify;
function Host() {
  const toast = useToast();
  notify = toast.notify;
  return toast.element;
}

beforeEach(() => {
  vi.useFakeTimers();
  render(<Host />);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe('the toast', () => {
  it('hides a plain or undo toast after 8 s and runs its expiry', () => {
    const onExpire = vi.fn();
    act(() => notify('تم حذف العقار نهائياً.', { label: 'تراجع', undo: true, run: vi.fn(), onExpire }));
    advance(7999);
    expect(screen.getByText('تم حذف العقار نهائياً.')).toBeTruthy();
    advance(1);
    expect(screen.queryByText('تم حذف العقار نهائياً.')).toBeNull();
    expect(onExpire).toHaveBeenCalledTimes(1);
  });

  it('keeps a plain action 15 s', () => {
    act(() => notify('أُغلقت الصفقة ونُقلت إلى السعي والمقبوضات.', { label: 'ضبط السعي الآن', run: vi.fn() }));
    advance(14_000);
    expect(screen.getByRole('button', { name: 'ضبط السعي الآن' })).toBeTruthy();
    advance(1000);
    expect(screen.queryByRole('button', { name: 'ضبط السعي الآن' })).toBeNull();
  });

  it('runs the expiry of a toast that another replaces, and none for an action taken', () => {
    const first = vi.fn();
    const second = vi.fn();
    const run = vi.fn();
    act(() => notify('أول', { label: 'تراجع', undo: true, run: vi.fn(), onExpire: first }));
    act(() => notify('ثانٍ', { label: 'تراجع', undo: true, run, onExpire: second }));
    expect(first).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    expect(run).toHaveBeenCalledTimes(1);
    advance(10_000);
    expect(second).not.toHaveBeenCalled();
  });

  it('holds the time while pointed at and runs the expiry when closed', () => {
    const onExpire = vi.fn();
    act(() => notify('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.', { label: 'تراجع', undo: true, run: vi.fn(), onExpire }));
    const toast = screen.getByRole('status');
    fireEvent.pointerEnter(toast);
    advance(20_000);
    expect(onExpire).not.toHaveBeenCalled();
    fireEvent.pointerLeave(toast);
    advance(7000);
    expect(onExpire).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق الإشعار' }));
    expect(onExpire).toHaveBeenCalledTimes(1);
  });

  it('forgets the expiry without running it when the workspace unmounts', () => {
    const onExpire = vi.fn();
    act(() => notify('x', { label: 'تراجع', undo: true, run: vi.fn(), onExpire }));
    cleanup();
    advance(10_000);
    expect(onExpire).not.toHaveBeenCalled();
  });
});
