// Checks on the text of the main style sheet: the tokens and their two themes, the text
// scale, right-to-left writing, colours only through tokens, the fonts and the order of
// the width bands. The rendered look is checked by the style-guide screenshots.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const SHEETS = ['fonts.css', 'tokens.css', 'base.css', 'layout.css', 'controls.css', 'bands.css'];
const read = (file: string) => readFileSync(join(import.meta.dirname, file), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const sheets = Object.fromEntries(SHEETS.map((f) => [f, read(f)]));

// The declarations of the first rule whose selector list is exactly `selector`.
function block(css: string, selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  return Object.fromEntries(
    body
      .split(';')
      .map((d) => d.trim())
      .filter(Boolean)
      .map((d) => [d.slice(0, d.indexOf(':')).trim(), d.slice(d.indexOf(':') + 1).trim()]),
  );
}

// Every declaration of the sheet as [selector, property, value].
function declarations(css: string): [string, string, string][] {
  const out: [string, string, string][] = [];
  for (const m of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const selector = m[1].trim();
    for (const d of m[2].split(';')) {
      const colon = d.indexOf(':');
      if (colon > 0) out.push([selector, d.slice(0, colon).trim(), d.slice(colon + 1).trim()]);
    }
  }
  return out;
}

const all = SHEETS.flatMap((f) => declarations(sheets[f]).map(([s, p, v]) => ({ file: f, selector: s, property: p, value: v })));

describe('colour tokens', () => {
  const dark = block(sheets['tokens.css'], ':root');
  const light = { ...dark, ...block(sheets['tokens.css'], ":root[data-theme='light']") };
  it.each([
    ['--brand-navy', '#1c0770', '#1c0770'],
    ['--brand-lime', '#f1ff5f', '#f1ff5f'],
    ['--bg', '#212433', '#eaecf2'],
    ['--surface', '#313549', '#fff'],
    ['--sidebar', '#141724', '#f7f7fb'],
    ['--surface-soft', '#282c3e', '#f4f4f9'],
    ['--accent', 'var(--brand-lime)', 'var(--brand-navy)'],
    ['--accent-hover', '#f6ff94', '#2a1595'],
    ['--accent-pressed', '#dceb3f', '#13044f'],
    ['--accent-ink', '#e8f57a', '#261cc1'],
    ['--accent-text', 'var(--brand-navy)', '#fff'],
    ['--accent-soft', '#2a2468', 'color-mix(in srgb, var(--brand-navy) 11%, transparent)'],
    ['--warn', '#f5a35c', '#8a4b0b'],
    ['--focus', 'var(--accent)', '#261cc1'],
    ['--danger', '#c0392b', '#c0392b'],
    ['--error-text', '#ffb9b1', '#9a271d'],
    ['--error-bg', '#4a2d3a', '#fcebe8'],
    ['--text', '#f3f4f8', '#1f2337'],
    ['--muted', '#bbbfd3', '#515770'],
    ['--border', '#565b76', '#8388a0'],
    ['--border-soft', '#3f445a', '#d3d6e3'],
    ['--control-border', '#8388a5', '#6e738c'],
    ['--chart', 'var(--accent)', '#261cc1'],
    ['--positive', '#8fdcc0', '#1f5c45'],
    ['--positive-bg', '#1f4140', '#dff1e8'],
    ['--overlay', '#0a0c18c9', '#14183099'],
    ['--scroll-thumb', '#5c617a', '#878ba1'],
    ['--scroll-hover', '#858aa3', '#515770'],
    ['--scroll-track', '#212433', '#eaecf2'],
  ])('%s is %s dark and %s light', (token, darkValue, lightValue) => {
    expect(dark[token]).toBe(darkValue);
    expect(light[token]).toBe(lightValue);
  });

  it('native controls follow the theme', () => {
    expect(dark['color-scheme']).toBe('dark');
    expect(light['color-scheme']).toBe('light');
  });

  it('no rule outside the tokens writes a colour of its own, but the few allowed', () => {
    // White on danger and on the count; black shadows at low alpha; transparent borders.
    const allowed = new Set(['#fff', '#0005', '#0003', '#0000002e', '#0000']);
    const literals = all
      .filter((d) => d.file !== 'tokens.css')
      .flatMap((d) => [...d.value.matchAll(/#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?)\(|\b(?:white|black)\b/gi)].map((m) => `${d.selector} ${m[0]}`))
      .filter((l) => !allowed.has(l.split(' ').pop()!));
    expect(literals).toEqual([]);
    const whites = all.filter((d) => d.file !== 'tokens.css' && /#fff\b/.test(d.value)).map((d) => d.selector);
    expect(whites).toEqual(['.button.danger', '.notify-count']);
  });
});

describe('text sizes', () => {
  it('the scale is 1, 1.125 for "large", 1.25 for "larger", and 1 in print', () => {
    const css = sheets['tokens.css'];
    expect(block(css, ':root')['--text-scale']).toBe('1');
    expect(block(css, ":root[data-text-size='large']")['--text-scale']).toBe('1.125');
    expect(block(css, ":root[data-text-size='larger']")['--text-scale']).toBe('1.25');
    expect(css).toMatch(/@media print \{\s*:root,\s*:root\[data-text-size\] \{\s*--text-scale: 1;/);
    expect(block(css, ':root')).toMatchObject({
      '--text-xs': 'calc(12px * var(--text-scale))',
      '--text-sm': 'calc(13px * var(--text-scale))',
      '--text-base': 'calc(14px * var(--text-scale))',
    });
  });

  it('every font size scales with the text size, the notification count alone excepted', () => {
    const scaled = /^(?:var\(--text-(?:xs|sm|base)\)|calc\(\d+px \* var\(--text-scale\)\)|inherit|0\.8rem)$/;
    const fixed = all.filter((d) => d.property === 'font-size' && !scaled.test(d.value));
    expect(fixed.map((d) => `${d.selector}: ${d.value}`)).toEqual(['.notify-count: 11px']);
  });
});

describe('right to left', () => {
  it('no rule uses a physical side, so start is the right-hand side', () => {
    const physical = /^(?:margin|padding|border)-(?:left|right)|^(?:left|right)$|^border-(?:top|bottom)-(?:left|right)-radius$/;
    const sideValues = /^(?:text-align|float|clear)$/;
    const faults = all.filter(
      (d) => physical.test(d.property) || (sideValues.test(d.property) && /\b(?:left|right)\b/.test(d.value)),
    );
    expect(faults.map((d) => `${d.file} ${d.selector} ${d.property}`)).toEqual([]);
  });

  it('the money control alone is laid out left to right, and the undo icon mirrors', () => {
    const ltr = all.filter((d) => d.property === 'direction').map((d) => `${d.selector}: ${d.value}`);
    expect(ltr).toEqual(['.brand .wordmark: ltr', '.money-control: ltr']);
    expect(sheets['controls.css']).toMatch(/\.toast-undo svg:dir\(rtl\) \{\s*transform: scaleX\(-1\);/);
  });
});

describe('fonts', () => {
  it('carries exactly the three Cairo subsets and the Latin Space Grotesk, variable, swapping', () => {
    const faces = [...sheets['fonts.css'].matchAll(/@font-face \{([^}]*)\}/g)].map((m) => ({
      family: /font-family: '([^']+)'/.exec(m[1])?.[1],
      weight: /font-weight: ([^;]+);/.exec(m[1])?.[1],
      file: /\/([a-z-]+)\.woff2'\)\s+format\('woff2-variations'\)/.exec(m[1])?.[1],
      swap: /font-display: swap/.test(m[1]),
      normal: /font-style: normal/.test(m[1]),
    }));
    expect(faces).toEqual([
      { family: 'Cairo Variable', weight: '200 1000', file: 'cairo-arabic-wght-normal', swap: true, normal: true },
      { family: 'Cairo Variable', weight: '200 1000', file: 'cairo-latin-ext-wght-normal', swap: true, normal: true },
      { family: 'Cairo Variable', weight: '200 1000', file: 'cairo-latin-wght-normal', swap: true, normal: true },
      { family: 'Space Grotesk Variable', weight: '300 700', file: 'space-grotesk-latin-wght-normal', swap: true, normal: true },
    ]);
  });

  it('turns the mark positioning off in the Arabic face alone', () => {
    const faces = [...sheets['fonts.css'].matchAll(/@font-face \{([^}]*)\}/g)].map((m) => /font-feature-settings: ([^;]+);/.exec(m[1])?.[1]);
    expect(faces).toEqual(["'mark' 0", undefined, undefined, undefined]);
  });

  it('the Arabic subset covers Arabic letters and presentation forms, the Latin one ASCII', () => {
    const ranges = [...sheets['fonts.css'].matchAll(/unicode-range: ([^;]+);/g)].map((m) => m[1].replace(/\s+/g, ' '));
    expect(ranges[0]).toMatch(/^U\+0600-06FF, U\+0750-077F, .*U\+FB50-FDFF, U\+FE70-FE74, U\+FE76-FEFC/);
    expect(ranges[2]).toMatch(/^U\+0000-00FF,/);
    expect(ranges[3]).toBe(ranges[2]);
  });
});

describe('width bands', () => {
  it('apply in source order after every base rule', () => {
    const queries = [...sheets['bands.css'].matchAll(/@media ([^{]+) \{/g)].map((m) => m[1]);
    expect(queries).toEqual([
      '(min-width: 1650px)',
      '(max-width: 1200px)',
      '(min-width: 1100px)',
      '(min-width: 1600px)',
      '(min-width: 561px) and (max-width: 1099px)',
      '(max-width: 800px)',
      '(max-width: 560px)',
      '(max-width: 520px)',
      '(min-width: 801px) and (max-height: 680px)',
      '(min-width: 801px)',
      '(min-width: 801px) and (max-width: 1200px)',
    ]);
    const index = readFileSync(join(import.meta.dirname, 'index.css'), 'utf8');
    const imports = [...index.matchAll(/@import '\.\/([a-z]+\.css)';/g)].map((m) => m[1]);
    expect(imports).toEqual(SHEETS);
  });
});

describe('motion', () => {
  it('reduced motion stops every transition, animation and smooth scroll', () => {
    expect(sheets['base.css']).toMatch(
      /@media \(prefers-reduced-motion: reduce\) \{[^}]*\{\s*animation: none !important;\s*transition: none !important;\s*scroll-behavior: auto !important;/,
    );
  });
});

describe('the search box', () => {
  it('hides the engine clear button beside its own', () => {
    expect(block(sheets['layout.css'], '.search input::-webkit-search-cancel-button')).toMatchObject({ display: 'none' });
  });
});
