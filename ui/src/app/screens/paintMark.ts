// The start's timing mark: in the automation build, when a start-timing script asks for
// it, the shell listens on the quarnPainted handler for the moment the sign-in screen is
// first painted. Elsewhere there is no such handler and nothing is posted.

interface PaintHandler {
  postMessage(message: string): void;
}

let posted = false;

/** Posts "painted" to the shell's quarnPainted handler two frames from now (the screen
 * has then been painted once), the first time it is called in this page's life and only
 * when the handler is there. */
export function markPainted(): void {
  const handlers = (window as { webkit?: { messageHandlers?: Record<string, PaintHandler | undefined> } }).webkit
    ?.messageHandlers;
  const handler = handlers?.quarnPainted;
  if (posted || !handler) return;
  posted = true;
  requestAnimationFrame(() => requestAnimationFrame(() => handler.postMessage('painted')));
}
