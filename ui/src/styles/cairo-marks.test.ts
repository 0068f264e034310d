// The Arabic face's made file (scripts/cairo-marks.py) shaped by HarfBuzz without the mark
// positioning, as the pages draw it, puts every glyph's ink where the package's file
// with the mark positioning does, at the weights the face spans.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const ui = (path: string) => fileURLToPath(new URL(`../../${path}`, import.meta.url));
const source = ui('node_modules/@fontsource-variable/cairo/files/cairo-arabic-wght-normal.woff2');

// HarfBuzz's tools read no WOFF2: both files are unpacked to TrueType first.
const UNPACK = `import sys
from fontTools.ttLib import TTFont
for path, out in zip(sys.argv[1::2], sys.argv[2::2]):
    font = TTFont(path)
    font.flavor = None
    font.save(out)`;

type Glyph = { g: string; dx: number; dy: number; ax: number; xb: number; yb: number; w: number; h: number };

let dir = '';
const files = { source: '', made: '' };

// Making the file takes seconds; a busy machine may take many more.
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'cairo-marks-'));
  execFileSync(ui('scripts/cairo-marks.py'), [source, join(dir, 'made.woff2')]);
  files.source = join(dir, 'source.ttf');
  files.made = join(dir, 'made.ttf');
  execFileSync('/usr/bin/python3', ['-c', UNPACK, source, files.source, join(dir, 'made.woff2'), files.made]);
}, 120_000);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Each glyph's ink box in font units, left to right as drawn. */
function ink(font: string, text: string, weight: number, features: string): number[][] {
  const out = execFileSync('hb-shape', ['--output-format=json', '--show-extents', `--variations=wght=${weight}`, `--features=${features}`, font, text]);
  let pen = 0;
  return (JSON.parse(out.toString()) as Glyph[]).map((g) => {
    const box = [pen + g.dx + g.xb, g.dy + g.yb, pen + g.dx + g.xb + g.w, g.dy + g.yb + g.h];
    pen += g.ax;
    return box;
  });
}

const WORDS = [
  'لاحقاً', // fathatan on a final alef
  'أولاً', // on the lam-alef ligature
  'جداً.', // after a connected dal
  'سعراً', // after a final ra
  'منتهٍ', // kasratan below a final ha
  'مُحَمَّدٌ', // damma, fatha, shadda with fatha (one glyph), dammatan
  'إِنْ شَاءَ', // kasra, sukun, fatha after hamza
  'فعلياً تلقائياً تصحيحاً', // a sentence of them
];

describe('the Arabic face made for this engine', () => {
  for (const weight of [200, 400, 700, 1000]) {
    it(`draws the marks at their anchors at weight ${weight}`, () => {
      for (const word of WORDS) {
        const made = ink(files.made, word, weight, '-mark');
        const positioned = ink(files.source, word, weight, '');
        expect(made.length, word).toBe(positioned.length);
        made.forEach((box, i) => box.forEach((v, k) => expect(Math.abs(v - positioned[i][k]), `${word} glyph ${i}`).toBeLessThanOrEqual(1)));
      }
    });
  }

  it('draws the marks where their glyphs stand in the package file without the positioning', () => {
    // The check above would pass on a copy of the package's file: the two differ here.
    const bare = ink(files.source, 'لاحقاً', 400, '-mark');
    const positioned = ink(files.source, 'لاحقاً', 400, '');
    expect(bare[0][1]).toBeLessThan(positioned[0][1] - 200);
  });
});
