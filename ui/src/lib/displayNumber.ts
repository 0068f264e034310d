// The short number of a property that the office reads out and prints.

/** The short number the office reads out for a property: the first six characters of
 * its id in upper case, or for a demonstration id ("demo…" ending in digits) those
 * digits padded to four ("demo-7" gives "0007"). */
export function displayNumber(id: string): string {
  const demo = /^demo.*?(\d+)$/.exec(id);
  if (demo) return demo[1].padStart(4, '0');
  return id.slice(0, 6).toUpperCase();
}
