// Renders the style guide with the theme and text size of the address
// (?theme=light&size=larger, and part=N to show one part alone), then records a layout report on the body for the
// screenshot script: horizontal overflow of the page and of controls, and which font
// faces were loaded.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../src/styles/index.css';
import './styleguide.css';
import { StyleGuide } from './StyleGuide';

const params = new URLSearchParams(location.search);
const root = document.documentElement;
if (params.get('theme') === 'light') root.dataset.theme = 'light';
const size = params.get('size');
if (size === 'large' || size === 'larger') root.dataset.textSize = size;

const CHECKED = '.button, .nav-item, .field, .panel, .property-card, .card-body, .toolbar, .page-title, .topbar, .notice-banner, .money-control, .search, .login-card, .dialog-header, .form-actions, .pager, .sidebar';

function layoutReport() {
  const overflowing = [...document.querySelectorAll<HTMLElement>(CHECKED)]
    .filter((el) => !el.closest('.table-wrap') && el.scrollWidth > el.clientWidth + 1)
    .map((el) => `${el.className}: ${el.scrollWidth} > ${el.clientWidth}`);
  const fonts = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.unicodeRange.slice(0, 11)}`);
  return {
    pageOverflow: root.scrollWidth > root.clientWidth,
    overflowing,
    fonts,
    sidebarWidth: document.querySelector('.sidebar')?.getBoundingClientRect().width ?? 0,
    gridColumns: getComputedStyle(document.querySelector('.property-grid')!).gridTemplateColumns.split(' ').length,
  };
}

const container = document.getElementById('root')!;
const part = params.get('part');
flushSync(() => createRoot(container).render(<StyleGuide part={part === null ? undefined : Number(part)} />));
document.fonts.ready.then(() => {
  requestAnimationFrame(() => {
    document.body.dataset.report = JSON.stringify(layoutReport());
  });
});
