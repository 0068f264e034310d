// A stand-in for the shell's bridge, for screenshots of the built pages in a plain
// browser: it answers the commands of the sign-in, rules and directory screens from
// memory and then walks the pages to the screen named by the address
// (?shot=NAME&theme=light), and records a layout report on the root element when done.
// Loaded before the pages' own module; never part of the shipped pages.
(() => {
  'use strict';
  const params = new URLSearchParams(location.search);
  const shot = params.get('shot') || 'signin';
  const theme = params.get('theme');
  try {
    localStorage.clear();
    if (theme) localStorage.setItem('quarn-theme', theme);
  } catch (e) {
    // no storage: the dark default
  }

  const specKeys = [
    'propertyType', 'district', 'areaSqm', 'amenities', 'services', 'sectionNumber', 'plotNumber', 'landmark',
    'frontageM', 'depthM', 'streetWidthM', 'strategicPosition', 'constructionCondition', 'deedType',
    'occupancyStatus', 'ownershipType', 'furnitureStatus', 'bedrooms', 'bathrooms', 'floors', 'paymentMethod',
    'negotiability',
  ];
  const samples = [
    ['house', 'الكرادة', '200', 'شارع 62، قرب جامع براثا، خلف المستشفى الأهلي', '12', '16.5', 'طابو صرف', 'sale', '250000000.000', null],
    ['apartment', 'المنصور', '145.5', 'عمارة الزيتون، الطابق الرابع', null, null, null, 'rent', '750000.000', 'monthly'],
    ['land', 'حي الجامعة', '600', 'ركن على شارعين', '20', '30', 'طابو', 'swap', '1500000000.000', null],
    ['shop', 'الأعظمية', '40', null, '4', null, null, 'mortgage', '60000000.000', null],
    ['building', 'زيونة', '350', 'قرب ساحة بيروت', '14', '25', 'طابو صرف', 'sale', '1200000000.000', null],
    ['house', 'اليرموك', '300', 'شارع الأطباء', '15', '20', 'طابو', 'rent', '12000000.000', 'yearly'],
    ['apartment', 'الجادرية', '120', 'مجمع النخيل', null, null, null, 'sale', '180000000.000', null],
  ];
  const listed = shot === 'directory-empty' ? [] : samples;
  const archivedRows = shot === 'archive' || shot === 'delete' ? [samples[3], samples[6]] : [];
  const rows = [];
  const archiveReasons = {};
  const addRow = (s, i, archived) => {
    const id = `${(0x3fa85f64 + i * 0x1234567).toString(16).slice(-8)}-5717-4562-b3fc-2c963f66a${String(100 + i).padStart(3, '0')}`;
    const values = {
      propertyType: s[0], district: s[1], areaSqm: s[2], amenities: [], services: [], sectionNumber: null,
      plotNumber: null, landmark: s[3], frontageM: s[4], depthM: s[5], streetWidthM: null, strategicPosition: null,
      constructionCondition: null, deedType: s[6], occupancyStatus: null, ownershipType: null, furnitureStatus: null,
      bedrooms: null, bathrooms: null, floors: null, paymentMethod: null, negotiability: null,
    };
    const extra = s[7] === 'swap' ? { swap: { mode: 'direct' }, swapWanted: 'دار في زيونة أو اليرموك' } : {};
    if (i === 0) extra.notes = 'المالك مسافر حتى نهاية الشهر، التواصل مع أخيه.';
    rows.push([
      id, 1, `2025-03-${String(20 - i).padStart(2, '0')}T10:00:00+03:00`, null,
      archived ? ['archived', `a${i}`, 'available'] : ['listed', i === 1 ? 'reserved' : 'available'],
      [s[7], s[8], s[9], extra],
      ...specKeys.map((k) => values[k]),
    ]);
    if (archived) archiveReasons[id] = 'طلب المالك إيقاف العرض مؤقتاً.';
  };
  listed.forEach((s, i) => addRow(s, i, false));
  archivedRows.forEach((s, i) => addRow(s, 10 + i, true));

  const refuse = (code, message) => Promise.reject({ code, message });
  const answers = {
    bootstrap: () => ({ returning: shot !== 'signin' && shot !== 'rules', restoreRecovery: null, otherWindowsLogins: 0, machineId: 'screens', schemaVersion: 4 }),
    pin_status: () => ({ set: shot === 'signin-pin' }),
    session_login: (p) => (p.password === '1234' ? { defaultCode: true, epoch: 1 } : refuse('PASSWORD_INVALID', 'الرمز غير صحيح. أعد المحاولة.')),
    session_lock: () => ({}),
    rules_status: () => ({ required: shot === 'rules', version: 0, acceptedAt: null }),
    rules_accept: () => ({ version: 2 }),
    office_get: () => ({ name: 'مكتب الرافدين للعقارات', phone: '', address: '', footer: '', initialized: true }),
    properties_list_compact: () => ({ format: 1, specKeys, rows, media: {}, archiveReasons }),
    properties_search: () => [],
    access_status: () => ({ granted: false }),
    access_revoke: () => ({}),
  };
  const invoke = (cmd, args) => {
    if (cmd !== 'quarn_call') return Promise.resolve(null);
    const answer = answers[args.command];
    if (!answer) return refuse('UNKNOWN_COMMAND', 'أمر غير معروف.');
    try {
      return Promise.resolve(answer(args.payload || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  window.__QUARN__ = { invoke, listen: () => Promise.resolve(() => undefined) };

  // ---- walking to the screen ---------------------------------------------------------

  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
  async function find(selector, text) {
    for (let i = 0; i < 200; i++) {
      const found = [...document.querySelectorAll(selector)].find((el) => !text || el.textContent.includes(text));
      if (found) return found;
      await wait(25);
    }
    throw new Error(`no ${selector} ${text || ''}`);
  }
  function type(input, value) {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }
  async function signIn() {
    type(await find('.login-card input'), '1234');
    (await find('.login-card button[type="submit"]')).click();
  }
  const steps = {
    signin: async () => find('.login-card h1'),
    'signin-pin': async () => find('.login-card label', 'الرمز السريع'),
    rules: async () => {
      await signIn();
      await find('.rules-card');
    },
    directory: async () => {
      await signIn();
      await find('.property-card');
    },
    'directory-empty': async () => {
      await signIn();
      await find('.empty');
    },
    archive: async () => {
      await signIn();
      (await find('.nav-item', 'الأرشيف')).click();
      await find('.archive-reason');
    },
    delete: async () => {
      await signIn();
      (await find('.nav-item', 'الأرشيف')).click();
      (await find('.card-actions .button.danger')).click();
      const dialog = await find('dialog[open]');
      type(dialog.querySelector('input[type="password"]'), '1234');
      dialog.querySelector('input[type="checkbox"]').click();
    },
  };

  const CHECKED = '.button, .nav-item, .field, .panel, .property-card, .card-body, .toolbar, .page-title, .topbar, .notice-banner, .search, .login-card, .dialog-header, .form-actions, .pager, .sidebar, .default-code-note';
  function report(error) {
    const root = document.documentElement;
    const overflowing = [...document.querySelectorAll(CHECKED)]
      .filter((el) => el.scrollWidth > el.clientWidth + 1)
      .map((el) => `${el.className}: ${el.scrollWidth} > ${el.clientWidth}`);
    const fonts = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.unicodeRange.slice(0, 11)}`);
    const grid = document.querySelector('.property-grid');
    root.dataset.report = JSON.stringify({
      error: error ? String(error.message || error) : null,
      pageOverflow: root.scrollWidth > root.clientWidth,
      overflowing,
      fonts,
      dir: root.getAttribute('dir'),
      sidebarWidth: document.querySelector('.sidebar')?.getBoundingClientRect().width ?? 0,
      gridColumns: grid ? getComputedStyle(grid).gridTemplateColumns.split(' ').length : 0,
    });
  }
  window.addEventListener('load', () => {
    (steps[shot] || steps.signin)()
      .then(() => document.fonts.ready)
      .then(() => wait(300))
      .then(() => report(null), (e) => report(e));
  });
})();
