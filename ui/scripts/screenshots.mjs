// Builds the style guide, serves it on loopback and takes screenshots of it with
// Debian's headless Chromium in each theme and text size at the window sizes the
// office uses. Then builds the pages themselves and takes screenshots of the first
// journey's screens (sign-in in both modes, the rules card, the directory, its empty
// state, the archive and the delete dialog) over a stand-in for the shell's bridge
// (scripts/fake-bridge.js). Prints the page's own layout report for each shot and exits
// non-zero when the page overflows sideways, a control overflows, or a font was not loaded.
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
const pagesSite = join(here, 'node_modules', '.pages-shots-dist');
const bridge = join(here, 'scripts', 'fake-bridge.js');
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

// Serves `root`; with `withBridge` the pages' index.html loads the fake bridge first.
function serve(root, withBridge = false) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = path === '/fake-bridge.js' && withBridge ? bridge : join(root, path === '/' ? 'index.html' : path);
    try {
      if ((file !== bridge && !file.startsWith(root)) || !statSync(file).isFile()) throw new Error('not found');
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      let body = readFileSync(file);
      if (withBridge && file.endsWith('index.html')) {
        body = body.toString('utf8').replace('<script type="module"', '<script src="./fake-bridge.js"></script><script type="module"');
      }
      res.end(body);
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

// The layout report the page wrote into its DOM as data-report, or null.
function readReport(dom) {
  const m = /data-report="([^"]*)"/.exec(dom);
  return m ? JSON.parse(m[1].replace(/&quot;/g, '"').replace(/&amp;/g, '&')) : null;
}

function problemsOf(report) {
  const problems = [];
  if (!report) return ['no layout report'];
  if (report.error) problems.push(`the screen was not reached: ${report.error}`);
  if (report.pageOverflow) problems.push('the page scrolls sideways');
  problems.push(...report.overflowing.map((o) => `overflow in ${o}`));
  if (!report.fonts.some((f) => /^Cairo Variable U\+0?600-/.test(f))) problems.push('Arabic Cairo not loaded');
  return problems;
}

// Takes each shot (a screenshot, then the DOM for the report), a few browsers at once:
// each start costs seconds, many at once crowd the machine.
async function takeShots(shots) {
  const lines = [];
  let faults = 0;
  const shoot = async ({ url, png, w, h }) => {
    await chrome([`--window-size=${w},${h}`, `--screenshot=${png}`, url]);
    const report = readReport(await chrome([`--window-size=${w},${h}`, '--dump-dom', url]));
    const problems = problemsOf(report);
    faults += problems.length;
    const facts = report ? `sidebar ${report.sidebarWidth}px, ${report.gridColumns} card columns, ${report.fonts.length} fonts` : '';
    lines.push(`${png.slice(out.length + 1)}: ${problems.length ? problems.join('; ') : 'ok'} (${facts})`);
  };
  for (let i = 0; i < shots.length; i += 3) await Promise.all(shots.slice(i, i + 3).map(shoot));
  for (const line of lines.sort()) console.log(line);
  return faults;
}

mkdirSync(out, { recursive: true });
let faults = 0;

await build({ configFile: join(here, 'vite.styleguide.config.ts') });
let server = await serve(site);
try {
  const base = `http://127.0.0.1:${server.address().port}/index.html`;
  faults += await takeShots(
    looks.flatMap((look) =>
      windows.map(([w, h]) => ({
        url: look.query ? `${base}?${look.query}` : base,
        png: join(out, `styleguide-${look.name}-${w}x${h}.png`),
        w,
        h,
      })),
    ),
  );
} finally {
  server.close();
}

// The pages of the first journey, at the office's usual window and a narrow one.
const pageShots = [
  ['signin', 'dark', 1366, 768],
  ['signin-pin', 'dark', 1366, 768],
  ['rules', 'dark', 1366, 768],
  ['rules', 'light', 1000, 768],
  ['directory', 'dark', 1366, 768],
  ['directory', 'light', 1366, 768],
  ['directory', 'dark', 1000, 768],
  ['directory', 'light', 1000, 768],
  ['directory-empty', 'dark', 1366, 768],
  ['archive', 'light', 1366, 768],
  ['delete', 'dark', 1366, 768],
];
await build({ configFile: join(here, 'vite.config.ts'), logLevel: 'warn', build: { outDir: pagesSite, emptyOutDir: true } });
server = await serve(pagesSite, true);
try {
  const base = `http://127.0.0.1:${server.address().port}/index.html`;
  faults += await takeShots(
    pageShots.map(([shot, theme, w, h]) => ({
      url: `${base}?shot=${shot}&theme=${theme}`,
      png: join(out, `pages-${shot}-${theme}-${w}x${h}.png`),
      w,
      h,
    })),
  );
} finally {
  server.close();
}
process.exit(faults ? 1 : 0);
