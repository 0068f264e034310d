// Web links open outside the program: in the computer's browser through the shell,
// or in a new browser window without access back to the page.

import { isSafeHttpsUrl } from './validation';

export const linkFailedMessage = 'تعذر فتح الرابط في المتصفح. افتحه يدوياً:';

interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

function shell(): ShellBridge | null {
  const bridge = (globalThis as { __QUARN__?: ShellBridge }).__QUARN__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

/** Whether the pages run inside the desktop program. */
export function inDesktop(): boolean {
  return shell() !== null;
}

/** Opens a safe https link (false without opening anything for any other link);
 * rejects when the opener fails. */
export async function openLink(link: string): Promise<boolean> {
  if (!isSafeHttpsUrl(link)) return false;
  const bridge = shell();
  if (bridge) {
    await bridge.invoke('plugin:opener|open_url', { url: link });
    return true;
  }
  globalThis.open(link, '_blank', 'noopener,noreferrer');
  return true;
}

/** openLink that never fails: a failure is logged and answers false, and the page
 * then shows linkFailedMessage with the link. */
export async function openExternal(link: string): Promise<boolean> {
  try {
    return await openLink(link);
  } catch (failure) {
    console.warn('[quarn] could not open a link in the browser', failure);
    return false;
  }
}
