// Builds the style guide, serves it on loopback and takes screenshots of it with
// Debian's headless Chromium in each theme and text size at the window sizes the
// office uses. Prints the page's own layout report for each shot and exits non-zero
// when the page overflows sideways, a control overflows, or a font was not loaded.
//
//   node scripts/screenshots.mjs [output folder]     (default: screenshots/)
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { promisify } from 'node:util';
import { build } from 'vite';

const run = promisify(execFile);
const here = resolve(import.meta.dirname, '..');
const out = resolve(process.argv[2] ?? join(here, 'screenshots'));
const site = join(here, 'node_modules', '.styleguide-dist');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';

const windows = [
  [1700, 1000],
  [1280, 800],
  [1024, 640],
  [800, 900],
];
const looks = [
  { name: 'dark', query: '' },
  { name: 'light', query: 'theme=light' },
  { name: 'larger', query: 'size=larger' },
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

function serve(root) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(root, path === '/' ? 'index.html' : path);
    try {
      if (!file.startsWith(root) || !statSync(file).isFile()) throw new Error('not found');
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

async function chrome(args) {
  const profile = mkdtempSync(join(tmpdir(), 'quarn-chromium-'));
  try {
    const flags = [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      '--virtual-time-budget=8000',
      ...args,
    ];
    const { stdout } = await run(chromium, flags, { timeout: 60_000, maxBuffer: 64 * 1024 * 1024 });
    return stdout;
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

await build({ configFile: join(here, 'vite.styleguide.config.ts') });
mkdirSync(out, { recursive: true });
const server = await serve(site);
const base = `http://127.0.0.1:${server.address().port}/index.html`;
let faults = 0;
try {
  const shots = looks.flatMap((look) => windows.map(([w, h]) => ({ look, w, h })));
  const lines = [];
  const shoot = async ({ look, w, h }) => {
    const url = look.query ? `${base}?${look.query}` : base;
    const png = join(out, `styleguide-${look.name}-${w}x${h}.png`);
    await chrome([`--window-size=${w},${h}`, `--screenshot=${png}`, url]);
    const dom = await chrome([`--window-size=${w},${h}`, '--dump-dom', url]);
    const m = /data-report="([^"]*)"/.exec(dom);
    const report = m ? JSON.parse(m[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&')) : null;
    const problems = [];
    if (!report) problems.push('no layout report');
    else {
      if (report.pageOverflow) problems.push('the page scrolls sideways');
      problems.push(...report.overflowing.map((o) => `overflow in ${o}`));
      if (!report.fonts.some((f) => /^Cairo Variable U\+0?600-/.test(f))) problems.push('Arabic Cairo not loaded');
    }
    faults += problems.length;
    const facts = report ? `sidebar ${report.sidebarWidth}px, ${report.gridColumns} card columns, ${report.fonts.length} fonts` : '';
    lines.push(`${look.name} ${w}x${h}: ${problems.length ? problems.join('; ') : 'ok'} (${facts}) -> ${png}`);
  };
  // A few browsers at once: each start costs seconds, many at once crowd the machine.
  for (let i = 0; i < shots.length; i += 3) await Promise.all(shots.slice(i, i + 3).map(shoot));
  for (const line of lines.sort()) console.log(line);
} finally {
  server.close();
}
process.exit(faults ? 1 : 0);
