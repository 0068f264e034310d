// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installKeyGuard } from './keyGuard';
import { applyTextSize, readTextSize, readTheme, saveTextSize, saveTheme } from './prefs';
import { markRestoreNoticeSeen, restoreNoticeSeen } from './restoreNotice';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('preferences', () => {
  it('keeps the theme and text size across a restart', () => {
    saveTheme('light');
    saveTextSize('larger');
    document.documentElement.removeAttribute('data-text-size');
    // A new start reads what was stored.
    expect(readTheme(false)).toBe('light');
    applyTextSize(readTextSize());
    expect(document.documentElement.getAttribute('data-text-size')).toBe('larger');
    saveTextSize('normal');
    expect(document.documentElement.hasAttribute('data-text-size')).toBe(false);
  });

  it('lets a stored theme win over the system and falls back to it otherwise', () => {
    expect(readTheme(true)).toBe('light');
    expect(readTheme(false)).toBe('dark');
    localStorage.setItem('quarn-theme', 'dark');
    expect(readTheme(true)).toBe('dark');
    localStorage.setItem('quarn-theme', 'blue');
    expect(readTheme(true)).toBe('light');
    localStorage.setItem('quarn-text-size', 'huge');
    expect(readTextSize()).toBe('normal');
  });

  it('never surfaces a storage failure', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(() => saveTheme('light')).not.toThrow();
    expect(readTheme(false)).toBe('dark');
    expect(readTextSize()).toBe('normal');
    expect(restoreNoticeSeen('held')).toBe(false);
  });
});

describe('restore notice', () => {
  it('remembers a dismissed "held" for good and the finished outcomes for this run only', () => {
    expect(restoreNoticeSeen(null)).toBe(true);
    expect(restoreNoticeSeen('strange')).toBe(true);
    markRestoreNoticeSeen('held');
    expect(restoreNoticeSeen('held')).toBe(true);
    expect(restoreNoticeSeen('completed')).toBe(false);
    markRestoreNoticeSeen('completed');
    expect(restoreNoticeSeen('completed')).toBe(true);
    sessionStorage.clear(); // a new program run
    expect(restoreNoticeSeen('completed')).toBe(false);
    expect(restoreNoticeSeen('held')).toBe(true);
  });
});

function press(init: KeyboardEventInit, target: EventTarget = window): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

describe('key guard', () => {
  it('prints only through the one print action of the topmost dialog', () => {
    const remove = installKeyGuard(window, true);
    expect(press({ key: 'p', ctrlKey: true }).defaultPrevented).toBe(true);
    document.body.innerHTML = `
      <dialog open><button data-print-action id="under">طباعة</button></dialog>
      <dialog open><button data-print-action id="one">طباعة</button><button data-print-action disabled>أخرى</button></dialog>`;
    const clicked = vi.fn();
    document.getElementById('one')!.addEventListener('click', clicked);
    document.getElementById('under')!.addEventListener('click', clicked);
    press({ key: 'P', metaKey: true });
    press({ key: 'p', ctrlKey: true, repeat: true });
    expect(clicked).toHaveBeenCalledTimes(1);
    document.getElementById('one')!.nextElementSibling!.removeAttribute('disabled');
    press({ key: 'p', ctrlKey: true });
    expect(clicked).toHaveBeenCalledTimes(1);
    remove();
  });

  it.each([
    [true, { key: 'F5' }, true],
    [true, { key: 'r', ctrlKey: true }, true],
    [true, { key: 'BrowserRefresh' }, true],
    [false, { key: 'F5' }, false],
    [true, { key: 'a', ctrlKey: true }, false],
  ])('with reload blocking %s, %o is blocked: %s', (blocking, init, blocked) => {
    const remove = installKeyGuard(window, blocking);
    expect(press(init).defaultPrevented).toBe(blocked);
    remove();
  });

  it('opens the context menu only on editable targets', () => {
    const remove = installKeyGuard(window, false);
    document.body.innerHTML = `<input type="checkbox" id="box"><input id="text"><textarea id="area"></textarea>
      <div contenteditable="true"><span id="inside">x</span></div><p id="plain">نص</p>`;
    const menu = (id: string) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(event);
      return !event.defaultPrevented;
    };
    expect(menu('box')).toBe(false);
    expect(menu('plain')).toBe(false);
    expect(menu('text')).toBe(true);
    expect(menu('area')).toBe(true);
    expect(menu('inside')).toBe(true);
    remove();
  });
});
