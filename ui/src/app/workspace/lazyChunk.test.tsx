// @vitest-environment jsdom
import { act } from 'react';
import type { ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import type { Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { lazyChunk } from './lazyChunk';

type Module = { default: (props: { name: string }) => ReactElement };
const page: Module = { default: ({ name }) => <p>page {name}</p> };

function deferred() {
  let resolve!: (m: Module) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<Module>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const g = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
let root: Root | null = null;
let host: HTMLElement;

function mount(node: ReactElement) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  root.render(node);
}

// Lets React's scheduled tasks (render, passive effects) and the promises run.
async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}

afterEach(() => {
  g.IS_REACT_ACT_ENVIRONMENT = false;
  root?.unmount();
  root = null;
  host?.remove();
});

describe('a lazy page module', () => {
  it('shows the module when it arrives between the fallback render and the effect', async () => {
    // Outside act, React commits in one task and runs effects in a later one, so a
    // promise settled during the render lands in between, as a preload can.
    g.IS_REACT_ACT_ENVIRONMENT = false;
    const load = deferred();
    const chunk = lazyChunk(() => load.promise);
    void chunk.preload();
    function Fallback() {
      load.resolve(page);
      return <p>loading</p>;
    }
    mount(<chunk.Component name="a" fallback={<Fallback />} />);
    await settle();
    expect(host.textContent).toBe('page a');
  });

  it('shows the fallback, then the module; a later use renders it at once', async () => {
    g.IS_REACT_ACT_ENVIRONMENT = false;
    const load = deferred();
    let calls = 0;
    const chunk = lazyChunk(() => (calls++, load.promise));
    mount(<chunk.Component name="b" fallback={<p>loading</p>} />);
    await settle();
    expect(host.textContent).toBe('loading');
    load.resolve(page);
    await settle();
    expect(host.textContent).toBe('page b');
    root!.render(<chunk.Component name="c" fallback={<p>loading</p>} />);
    await settle();
    expect(host.textContent).toBe('page c');
    expect(calls).toBe(1);
  });

  it('forgets a failed load so that the next use loads again', async () => {
    g.IS_REACT_ACT_ENVIRONMENT = true;
    const first = deferred();
    const loads = [first.promise, Promise.resolve(page)];
    const chunk = lazyChunk(() => loads.shift()!);
    const failure = chunk.preload();
    first.reject(new Error('offline'));
    await expect(failure).rejects.toThrow('offline');
    await act(async () => chunk.preload());
    await act(async () => mount(<chunk.Component name="d" />));
    expect(host.textContent).toBe('page d');
  });
});
