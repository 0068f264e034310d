// The window of the desktop program, as the pages reach it through the shell's bridge
// on the page's global object. Outside the program (a plain browser, the tests) there
// is no bridge and every call here does nothing.

type Unlisten = () => void;

interface ShellWindowBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

/** The shell's event that asks the pages whether the window may close. */
export const CLOSE_REQUESTED_EVENT = 'quarn://close-requested';

/** The shell's bridge, or null outside the program. */
export function shellBridge(): ShellWindowBridge | null {
  const found = (globalThis as { __QUARN__?: ShellWindowBridge }).__QUARN__;
  return found && typeof found.invoke === 'function' ? found : null;
}

/** Sets the window title; a failure only writes a console warning. */
export async function setWindowTitle(title: string): Promise<void> {
  const shell = shellBridge();
  if (!shell) return;
  try {
    await shell.invoke('plugin:window|set_title', { label: 'main', value: title });
  } catch {
    console.warn('[quarn] could not set the window title');
  }
}

/** Closes the window for good, which ends the program. */
export function destroyWindow(): void {
  void shellBridge()
    ?.invoke('plugin:window|destroy', { label: 'main' })
    .catch(() => undefined);
}

const closeTasks = new Set<() => Promise<unknown>>();

/** The longest a close waits for the tasks registered with beforeWindowClose. */
export const CLOSE_WAIT_MS = 10_000;

/** Registers work that must be done before the window is destroyed (a page's pending
 * write); answers the function that removes it again. */
export function beforeWindowClose(task: () => Promise<unknown>): Unlisten {
  closeTasks.add(task);
  return () => closeTasks.delete(task);
}

/** Destroys the window once every registered task settled, or after CLOSE_WAIT_MS
 * when one hangs, so that the window always closes. */
export async function closeWindow(): Promise<void> {
  const tasks = Promise.allSettled([...closeTasks].map((task) => Promise.resolve().then(task)));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, CLOSE_WAIT_MS)));
  await Promise.race([tasks, limit]);
  clearTimeout(timer);
  destroyWindow();
}

/** Listens to the window's close request. While a listener is set the shell leaves the
 * closing to the pages: `handler` answers true to let the window close (the pages then
 * close it through closeWindow), false to keep it open. Answers the function that
 * stops listening. */
export function onCloseRequested(handler: () => boolean): Unlisten {
  const shell = shellBridge();
  if (!shell?.listen) return () => undefined;
  let stopped = false;
  let unlisten: Unlisten | null = null;
  const result = shell.listen(CLOSE_REQUESTED_EVENT, () => {
    if (handler()) void closeWindow();
  });
  void Promise.resolve(result).then((stop) => {
    if (stopped) stop();
    else unlisten = stop;
  });
  return () => {
    stopped = true;
    unlisten?.();
  };
}

/** The answer of the shell's print: whether the paper was printed (false when the
 * user cancelled the print dialog). */
export interface ShellPrintAnswer {
  printed: boolean;
}

/** Prints the window's print view through the shell on `paper` ("a5", "a4" or "80mm",
 * then `lengthMm` long); `fileName`, a plain file name such as "quarn-receipt-1A2B3C-1",
 * is what the print-to-file offers. Null outside the program. Rejects with the shell's
 * Arabic text when printing failed. */
export function printInShell(paper: string, lengthMm: number | null, fileName?: string): Promise<ShellPrintAnswer> | null {
  const shell = shellBridge();
  if (!shell) return null;
  const args: Record<string, unknown> = { paper };
  if (lengthMm !== null) args.lengthMm = lengthMm;
  if (fileName) args.fileName = fileName;
  return shell.invoke('quarn_print', args).then(
    (answer) => ({
      printed: typeof answer === 'object' && answer !== null && (answer as ShellPrintAnswer).printed === true,
    }),
    (refusal: unknown) => {
      throw typeof refusal === 'string' ? new Error(refusal) : refusal;
    },
  );
}
