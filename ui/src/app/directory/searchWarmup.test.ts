import { describe, expect, it } from 'vitest';
import { SLICE_MS, prepareInSlices, prepareLatest } from './searchWarmup';
import type { SliceClock } from './searchWarmup';

// A clock that moves only as rows are prepared, and a queue of slices run by hand.
function fakeClock(msPerRow: number) {
  let time = 0;
  const queue: (() => void)[] = [];
  const clock: SliceClock = {
    later(run) {
      queue.push(run);
      return () => queue.splice(queue.indexOf(run), 1);
    },
    now: () => time,
  };
  return {
    clock,
    queue,
    tick: () => (time += msPerRow),
    runOne() {
      const start = time;
      queue.shift()?.();
      return time - start;
    },
  };
}

const rowsOf = (n: number) => Array.from({ length: n }, (_, i) => ({ i }));

describe('preparing rows in slices', () => {
  it.each([
    ['cheap rows', 0.01, 2000],
    ['dear rows', 0.5, 300],
    ['one row', 0.5, 1],
  ])('%s: every row once, in order, nothing before the first slice, and each slice short', (_, msPerRow, count) => {
    const { clock, queue, tick, runOne } = fakeClock(msPerRow);
    const seen: number[] = [];
    const rows = rowsOf(count);
    prepareInSlices(rows, (row) => (seen.push(row.i), tick()), clock);
    expect(seen).toEqual([]);
    let slices = 0;
    while (queue.length > 0) {
      // A slice reads the clock every few rows, so it may pass its time by those rows.
      expect(runOne()).toBeLessThan(SLICE_MS + 32 * msPerRow);
      slices += 1;
    }
    expect(seen).toEqual(rows.map((r) => r.i));
    if (count * msPerRow > 2 * SLICE_MS) expect(slices).toBeGreaterThan(1);
  });

  it('waits for the next paint before the first slice only, and a stop before it cancels the wait', () => {
    const { clock, queue, tick, runOne } = fakeClock(0.5);
    const painted: (() => void)[] = [];
    const afterPaint = (run: () => void) => (painted.push(run), () => painted.splice(painted.indexOf(run), 1));
    const seen: number[] = [];
    prepareInSlices(rowsOf(100), (row) => (seen.push(row.i), tick()), { ...clock, afterPaint });
    expect([painted.length, queue.length, seen.length]).toEqual([1, 0, 0]);
    painted.shift()!();
    expect(seen.length).toBeGreaterThan(0);
    while (queue.length > 0) runOne();
    expect([painted.length, seen.length]).toEqual([0, 100]);

    const stop = prepareInSlices(rowsOf(100), () => tick(), { ...clock, afterPaint });
    stop();
    expect([painted.length, queue.length]).toEqual([0, 0]);
  });

  it('stops when told and starts over next time; a list walked to its end is not walked again', () => {
    const { clock, queue, tick, runOne } = fakeClock(0.5);
    const rows = rowsOf(100);
    let prepared = 0;
    const prepare = () => (prepared++, tick());
    const stop = prepareInSlices(rows, prepare, clock);
    runOne();
    const before = prepared;
    expect(before).toBeGreaterThan(0);
    expect(before).toBeLessThan(100);
    stop();
    expect(queue).toEqual([]);

    prepareInSlices(rows, prepare, clock);
    while (queue.length > 0) runOne();
    expect(prepared).toBe(before + 100);

    prepareInSlices(rows, prepare, clock);
    expect(queue).toEqual([]);
    prepareInSlices([...rows], prepare, clock);
    expect(queue).toHaveLength(1);
  });
});

describe('preparing the current list', () => {
  it('goes on with the list being walked, and stops it for a new list', () => {
    const { clock, queue, tick, runOne } = fakeClock(0.5);
    const [first, second] = [rowsOf(100), rowsOf(100)];
    const seen: (readonly object[])[] = [];
    const prepare = (list: readonly object[]) => () => (seen.push(list), tick());
    prepareLatest(first, prepare(first), clock);
    runOne();
    const part = seen.length;
    prepareLatest(first, prepare(first), clock);
    expect(queue).toHaveLength(1);
    prepareLatest(second, prepare(second), clock);
    expect(queue).toHaveLength(1);
    while (queue.length > 0) runOne();
    expect(seen.filter((list) => list === first)).toHaveLength(part);
    expect(seen.filter((list) => list === second)).toHaveLength(100);
  });
});
