// The page preferences kept on this computer: colour theme and text size. Storage may be
// missing or throw (private mode, a full disk, a locked profile); a read then finds
// nothing and a write is skipped, so a preference never stops the pages.

export type Theme = 'light' | 'dark';
export type TextSize = 'normal' | 'large' | 'larger';

export const THEME_KEY = 'quarn-theme';
export const TEXT_SIZE_KEY = 'quarn-text-size';

/** The choices Settings offers, in order. */
export const textSizes: { value: TextSize; label: string; scale: number; sample: string }[] = [
  { value: 'normal', label: 'عادي', scale: 1, sample: '17px' },
  { value: 'large', label: 'كبير', scale: 1.125, sample: '22px' },
  { value: 'larger', label: 'أكبر', scale: 1.25, sample: '27px' },
];

type StorageName = 'localStorage' | 'sessionStorage';

/** The text stored under `key`, or null when nothing is stored or storage fails. */
export function readStored(key: string, where: StorageName = 'localStorage'): string | null {
  try {
    return globalThis[where]?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores `value` under `key`; a storage failure is ignored. */
export function writeStored(key: string, value: string, where: StorageName = 'localStorage'): void {
  try {
    globalThis[where]?.setItem(key, value);
  } catch {
    // A preference that cannot be kept is only forgotten at the next start.
  }
}

/** The stored text size, or "normal" for anything else. */
export function readTextSize(): TextSize {
  const stored = readStored(TEXT_SIZE_KEY);
  return stored === 'large' || stored === 'larger' ? stored : 'normal';
}

/** Sets `data-text-size` on the root element for "large" and "larger", removes it for "normal". */
export function applyTextSize(size: TextSize): void {
  const root = document.documentElement;
  if (size === 'normal') root.removeAttribute('data-text-size');
  else root.setAttribute('data-text-size', size);
}

/** Applies and stores a text size. */
export function saveTextSize(size: TextSize): void {
  applyTextSize(size);
  writeStored(TEXT_SIZE_KEY, size);
}

/** The stored theme; without one, "light" when the system prefers light, else "dark". */
export function readTheme(prefersLight: boolean): Theme {
  const stored = readStored(THEME_KEY);
  if (stored === 'light' || stored === 'dark') return stored;
  return prefersLight ? 'light' : 'dark';
}

/** Stores the theme the user chose. */
export function saveTheme(theme: Theme): void {
  writeStored(THEME_KEY, theme);
}
