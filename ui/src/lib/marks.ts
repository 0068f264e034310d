// Named moments of the page's own road (the property list asked, answered, decoded;
// the first cards rendered), kept as the platform's performance marks so the window's
// figure tests can read where the time went. Only the latest of each name is kept.

/** Records `name` as a performance mark at this moment, replacing an earlier mark of
 * the same name; does nothing where the platform has no marks. */
export function mark(name: string): void {
  const clock = globalThis.performance;
  if (typeof clock?.mark !== 'function') return;
  clock.clearMarks?.(name);
  clock.mark(name);
}
