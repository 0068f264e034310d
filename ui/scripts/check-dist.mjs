// Checks the built dist/ against the layout the shell compiles into its asset table:
// index.html and favicon.svg at the top, every other file in assets/ named after its
// module with an eight-character content hash, exactly the four font files, relative
// references only and no inline script. Exits non-zero with one line per fault.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const dist = join(import.meta.dirname, '..', 'dist');
const faults = [];

const top = readdirSync(dist).sort();
if (top.join(' ') !== 'assets favicon.svg index.html') faults.push(`dist holds ${top.join(', ')}`);

const HASHED = /^([A-Za-z][A-Za-z0-9-]*)-([A-Za-z0-9_-]{8})\.(js|css|woff2)$/;
const assets = readdirSync(join(dist, 'assets')).sort();
const modules = new Map();
for (const file of assets) {
  const m = HASHED.exec(file);
  if (!m || statSync(join(dist, 'assets', file)).isDirectory()) {
    faults.push(`assets/${file} is not named <module>-<hash>.<js|css|woff2>`);
    continue;
  }
  modules.set(`${m[1]}.${m[3]}`, file);
}

const fonts = [...modules.keys()].filter((k) => k.endsWith('.woff2')).sort();
const expectedFonts = [
  'cairo-arabic-wght-normal.woff2',
  'cairo-latin-ext-wght-normal.woff2',
  'cairo-latin-wght-normal.woff2',
  'space-grotesk-latin-wght-normal.woff2',
];
if (fonts.join(' ') !== expectedFonts.join(' ')) faults.push(`fonts are ${fonts.join(', ')}`);
for (const font of fonts) {
  const head = readFileSync(join(dist, 'assets', modules.get(font))).subarray(0, 4).toString('latin1');
  if (head !== 'wOF2') faults.push(`${font} does not begin with the WOFF2 signature`);
}
for (const required of ['index.js', 'index.css']) {
  if (!modules.has(required)) faults.push(`no ${required} module`);
}
for (const key of modules.keys()) {
  if (/styleguide/i.test(key)) faults.push(`the style guide leaked into dist: ${key}`);
}

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const expectInHtml = [
  ['<!doctype html>', 'the HTML5 document type'],
  ['<html lang="ar-IQ" dir="rtl">', 'the Arabic right-to-left root'],
  ['<meta charset="UTF-8"', 'the charset'],
  ['content="width=device-width,initial-scale=1.0"', 'the viewport'],
  ['<meta name="theme-color" content="#212433"', 'the theme colour'],
  ['<link rel="icon" type="image/svg+xml" href="./favicon.svg"', 'the icon'],
  ['<title>QUARN | إدارة العقارات</title>', 'the title'],
  [`<script type="module" crossorigin src="./assets/${modules.get('index.js')}">`, 'the entry script'],
  [`<link rel="stylesheet" crossorigin href="./assets/${modules.get('index.css')}">`, 'the main style sheet'],
  ['<div id="root"></div>', 'the root element'],
];
for (const [text, what] of expectInHtml) if (!html.includes(text)) faults.push(`index.html lacks ${what}`);
if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) faults.push('index.html holds an inline script');
for (const ref of html.matchAll(/(?:src|href)="([^"]*)"/g)) {
  if (!ref[1].startsWith('./')) faults.push(`index.html refers to ${ref[1]}, not a relative path`);
}
const order = ['<meta charset', 'name="viewport"', 'name="theme-color"', 'rel="icon"', '<title>', '<script', 'rel="stylesheet"'];
const positions = order.map((t) => html.indexOf(t));
if (positions.some((p, i) => i > 0 && p < positions[i - 1])) faults.push('index.html head is out of order');

const svg = readFileSync(join(dist, 'favicon.svg'), 'utf8');
if (!/viewBox="0 0 1024 1024"/.test(svg)) faults.push('favicon.svg is not a 1024 square');

if (faults.length) {
  for (const f of faults) console.error(`dist: ${f}`);
  process.exit(1);
}
console.log(`dist: ${assets.length + 2} files, layout as the shell expects`);
