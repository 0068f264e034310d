import { describe, expect, it, vi } from 'vitest';
import { PageHistory } from './pageHistory';
import { UndoScheduler } from './undoScheduler';

describe('page history', () => {
  it('walks back through the pages the user came through', () => {
    const h = new PageHistory<string>('directory');
    h.arrived('clients');
    h.arrived('settings');
    expect(h.back()).toBe('clients');
    h.arrived('clients');
    expect(h.depth).toBe(1);
    expect(h.back()).toBe('directory');
    h.arrived('directory');
    expect(h.back()).toBeNull();
  });

  it('pushes the page left when a back move was cancelled and another page opened', () => {
    const h = new PageHistory<string>('directory');
    h.arrived('archive');
    h.arrived('settings');
    expect(h.back()).toBe('archive');
    h.cancel(); // the finance gate or the leave question stopped the move
    h.arrived('clients');
    expect(h.stack).toEqual(['directory', 'archive', 'settings']);
  });

  it('changes nothing when the same page arrives again', () => {
    const h = new PageHistory<string>('directory');
    h.arrived('directory');
    expect(h.depth).toBe(0);
  });
});

describe('undo scheduler', () => {
  it('runs the drop on undo, and the commit only once', async () => {
    const s = new UndoScheduler();
    const commit = vi.fn();
    const drop = vi.fn();
    s.schedule('a', commit, drop);
    expect(s.has('a')).toBe(true);
    expect(s.undo('a')).toBe(true);
    expect(s.undo('a')).toBe(false);
    expect(drop).toHaveBeenCalledTimes(1);
    await s.commit('a');
    expect(commit).not.toHaveBeenCalled();

    s.schedule('a', commit, drop);
    await s.commit('a');
    await s.commit('a');
    expect(commit).toHaveBeenCalledTimes(1);
    expect(s.size).toBe(0);
  });

  it('drops a waiting entry of the same key when scheduling again, and every entry on discard', () => {
    const s = new UndoScheduler();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    s.schedule('a', vi.fn(), first);
    s.schedule('a', vi.fn(), second);
    s.schedule('b', vi.fn(), other);
    expect(first).toHaveBeenCalledTimes(1);
    s.discardAll();
    expect(second).toHaveBeenCalledTimes(1);
    expect(other).toHaveBeenCalledTimes(1);
    expect(s.size).toBe(0);
  });
});
