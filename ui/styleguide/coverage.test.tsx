// The style guide must show every class of the main style sheet, so that no style
// goes unseen in the screenshots.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { StyleGuide } from './StyleGuide';

const styles = join(import.meta.dirname, '..', 'src', 'styles');
const SHEETS = ['base.css', 'layout.css', 'controls.css', 'bands.css'];

function sheetClasses(): Set<string> {
  const classes = new Set<string>();
  for (const sheet of SHEETS) {
    const css = readFileSync(join(styles, sheet), 'utf8')
      .replace(/\/\*[\s\S]*?\*\//g, '')
      .replace(/url\([^)]*\)/g, '')
      .replace(/\{[^{}]*\}/g, '{}'); // selectors only
    for (const m of css.matchAll(/\.([a-z][a-z0-9-]*)/g)) classes.add(m[1]);
  }
  return classes;
}

describe('style guide', () => {
  it('shows every class of the main style sheet', () => {
    const html = renderToStaticMarkup(<StyleGuide />);
    const shown = new Set([...html.matchAll(/class="([^"]*)"/g)].flatMap((m) => m[1].split(/\s+/)));
    const classes = sheetClasses();
    expect([...classes]).toEqual(expect.arrayContaining(['app-shell', 'money-control', 'dialog-header', 'notify-count']));
    const missing = [...classes].filter((c) => !shown.has(c)).sort();
    expect(missing).toEqual([]);
  });
});
