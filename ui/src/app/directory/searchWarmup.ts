// Prepares the local search's texts of a new list between frames, a short slice at a
// time, so that the first search after the list arrived only reads them. Typing and
// painting go first: each slice gives the thread back after a few milliseconds.

/** How the walk is run: `later` runs a slice after the thread was free, `afterPaint`
 * (when given; else `later`) runs the first one after the page was next painted (each
 * answers a function that cancels it), `now` reads the clock in milliseconds. */
export interface SliceClock {
  later: (run: () => void) => () => void;
  afterPaint?: (run: () => void) => () => void;
  now: () => number;
}

/** About how long one slice may take. */
export const SLICE_MS = 4;
// Rows done between two readings of the clock: a row takes microseconds.
const ROWS_PER_CHECK = 32;

const windowClock: SliceClock = {
  later(run) {
    const id = setTimeout(run, 0);
    return () => clearTimeout(id);
  },
  // A frame callback runs just before its paint, a timer set there just after: the
  // list's first page is painted before the walk begins, where slices started at once
  // had delayed that paint by tens of milliseconds over 10,000 rows.
  afterPaint(run) {
    let id: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      id = setTimeout(run, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(id);
    };
  },
  now: () => performance.now(),
};

// The lists walked to their end: coming back to the page does not walk them again.
const walked = new WeakSet<readonly object[]>();

/** Calls `prepare` on every row of `rows`, in order, in slices of about SLICE_MS run by
 * `clock.later`, the first one after the next paint; answers a function that stops the walk (a
 * stopped walk starts over the next time). A list walked to its end before is not walked
 * again. `prepare` must not throw. */
export function prepareInSlices<T extends object>(
  rows: readonly T[],
  prepare: (row: T) => void,
  clock: SliceClock = windowClock,
): () => void {
  if (walked.has(rows)) return () => undefined;
  let next = 0;
  let cancel: () => void = () => undefined;
  const slice = () => {
    const until = clock.now() + SLICE_MS;
    while (next < rows.length) {
      const end = Math.min(rows.length, next + ROWS_PER_CHECK);
      for (; next < end; next++) prepare(rows[next]);
      if (next < rows.length && clock.now() >= until) {
        cancel = clock.later(slice);
        return;
      }
    }
    walked.add(rows);
  };
  cancel = (clock.afterPaint ?? clock.later)(slice);
  return () => cancel();
}

// The walk under way: one list at a time.
let running: { rows: readonly object[]; stop: () => void } | null = null;

/** prepareInSlices for the page's current list, and it goes on after the page closes: a
 * call for the list being walked leaves that walk alone, a call for another list stops
 * the walk of the old one first. */
export function prepareLatest<T extends object>(rows: readonly T[], prepare: (row: T) => void, clock: SliceClock = windowClock): void {
  if (running !== null && running.rows === rows) return;
  running?.stop();
  running = { rows, stop: prepareInSlices(rows, prepare, clock) };
}
