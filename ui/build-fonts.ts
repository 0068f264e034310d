import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The Arabic Cairo file the pages serve is made from the package's file, its marks
// moved to their bases' anchors (scripts/cairo-marks.py says why); the style sheet names
// the made file, in generated/, which no commit holds.
const source = here('./node_modules/@fontsource-variable/cairo/files/cairo-arabic-wght-normal.woff2');
const script = here('./scripts/cairo-marks.py');
const made = here('./generated/cairo-arabic-wght-normal.woff2');

function stale(): boolean {
  if (!existsSync(made)) return true;
  const at = statSync(made).mtimeMs;
  return [source, script].some((input) => statSync(input).mtimeMs > at);
}

/** Makes the Arabic face's file before a build or a dev server starts, again whenever the
 * package's file or the script is newer; a failure of the script fails the build. */
export function cairoMarks(): Plugin {
  return {
    name: 'cairo-marks',
    buildStart() {
      if (!stale()) return;
      mkdirSync(here('./generated'), { recursive: true });
      execFileSync(script, [source, made], { stdio: 'inherit' });
    },
  };
}
