import type { RollupLog } from 'rollup';

/** Drops the bundler's note on the icon set's "use client" lines, which only matter to
 * server rendering; every other warning is passed on. */
export function quietDirectives(warning: RollupLog, warn: (w: RollupLog) => void): void {
  if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
  warn(warning);
}
