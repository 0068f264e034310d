// @vitest-environment jsdom
// The start-timing mark: posted once, two frames after the first call, and only to a
// handler the shell put there.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let frames: FrameRequestCallback[];
const nextFrame = () => frames.splice(0).forEach((run) => run(performance.now()));
const page = window as { webkit?: unknown };

beforeEach(() => {
  vi.resetModules();
  frames = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => frames.push(run));
});
afterEach(() => {
  vi.restoreAllMocks();
  delete page.webkit;
});

describe('markPainted', () => {
  it.each([
    ['no webkit object', undefined],
    ['no message handlers', {}],
    ['only the bridge handler', { messageHandlers: { quarn: { postMessage: () => undefined } } }],
  ])('asks for no frame with %s', async (_, webkit) => {
    if (webkit !== undefined) page.webkit = webkit;
    const { markPainted } = await import('./paintMark');
    markPainted();
    expect(frames).toHaveLength(0);
  });

  it('posts once, after the second frame, however often the screen opens', async () => {
    const postMessage = vi.fn();
    page.webkit = { messageHandlers: { quarnPainted: { postMessage } } };
    const { markPainted } = await import('./paintMark');
    markPainted();
    markPainted();
    nextFrame();
    expect(postMessage).not.toHaveBeenCalled();
    nextFrame();
    expect(postMessage).toHaveBeenCalledExactlyOnceWith('painted');
    markPainted();
    nextFrame();
    nextFrame();
    expect(postMessage).toHaveBeenCalledTimes(1);
  });

  it('posts when the handler appears after a call that found none', async () => {
    const { markPainted } = await import('./paintMark');
    markPainted();
    const postMessage = vi.fn();
    page.webkit = { messageHandlers: { quarnPainted: { postMessage } } };
    markPainted();
    nextFrame();
    nextFrame();
    expect(postMessage).toHaveBeenCalledExactlyOnceWith('painted');
  });
});
