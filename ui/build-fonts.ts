import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The Arabic Cairo file the pages serve is made from the package's file, its marks
// moved to their bases' anchors (scripts/cairo-marks.py says why); the style sheet names
// the made file, in generated/, which no commit holds. Beside it, the digest of what it
// was made from: npm gives every installed file the same old time, so times cannot say
// that the package changed.
const source = here('./node_modules/@fontsource-variable/cairo/files/cairo-arabic-wght-normal.woff2');
const script = here('./scripts/cairo-marks.py');
const made = here('./generated/cairo-arabic-wght-normal.woff2');
const stamp = here('./generated/cairo-arabic-wght-normal.source');

function digest(): string {
  const hash = createHash('sha256');
  for (const input of [source, script]) hash.update(readFileSync(input));
  return hash.digest('hex');
}

/** Makes the Arabic face's file before a build or a dev server starts, again whenever the
 * package's file or the script changed; a failure of the script fails the build. */
export function cairoMarks(): Plugin {
  return {
    name: 'cairo-marks',
    buildStart() {
      const want = digest();
      if (existsSync(made) && existsSync(stamp) && readFileSync(stamp, 'utf8') === want) return;
      mkdirSync(here('./generated'), { recursive: true });
      execFileSync(script, [source, made], { stdio: 'inherit' });
      writeFileSync(stamp, want);
    },
  };
}
