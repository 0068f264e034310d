// Starting the pages in a test as the entry module starts them, over a FakeCore. Each
// start loads the modules afresh (a new page life: a new backend client, rules not yet
// settled), while local storage stays, as on a real computer.

import { Blob as NodeBlob } from 'node:buffer';
import { render } from '@testing-library/react';
import { vi } from 'vitest';
import type { Backend } from '../../lib/backend';
import type { FakeCore } from './fakeCore';

const holder = globalThis as { __quarnBackend?: Backend };

/** The backend client of the current start. */
export function currentBackend(): Backend {
  if (!holder.__quarnBackend) throw new Error('the pages were not started');
  return holder.__quarnBackend;
}

/** The page files behind the blob URLs that the pages made, as stubBlobUrls records
 * them; delete one to make its file unreadable, as a file removed from the disk. */
export const pageFiles = new Map<string, Blob>();
let blobCount = 0;

/** Gives the test page URL.createObjectURL and revokeObjectURL (jsdom has neither);
 * a revoked URL can no longer be read. */
export function stubBlobUrls(): void {
  URL.createObjectURL = (file: Blob) => {
    const url = `blob:quarn-test/${++blobCount}`;
    pageFiles.set(url, file);
    return url;
  };
  URL.revokeObjectURL = (url: string) => void pageFiles.delete(url);
}

// Reads a page file the way the web view does; jsdom's Blob cannot give its bytes, so
// the upload gets bytes of the same size and type.
async function readPageFile(url: string): Promise<Blob> {
  const file = pageFiles.get(url);
  if (!file) throw new TypeError('Failed to fetch');
  return new NodeBlob([new Uint8Array(file.size)], { type: file.type }) as unknown as Blob;
}

/** A new page life over `core`: fresh modules and a fresh backend client. */
export async function newPageLife(core: FakeCore): Promise<Backend> {
  vi.resetModules();
  const { createBackend } = await vi.importActual<typeof import('../../lib/backend')>('../../lib/backend');
  holder.__quarnBackend = createBackend(core.transport(), { sleep: () => Promise.resolve(), readFile: readPageFile });
  return holder.__quarnBackend;
}

/** Starts the pages over `core`; answers the render result once the start screen shows. */
export async function startPages(core: FakeCore) {
  const backend = await newPageLife(core);
  const { AppRoot, BackendStartScreen, RootErrorBoundary } = await import('../AppRoot');
  const { applyTextSize, readTextSize } = await import('../prefs');
  applyTextSize(readTextSize());
  try {
    await backend.ready();
  } catch {
    return render(<BackendStartScreen />);
  }
  return render(
    <RootErrorBoundary>
      <AppRoot />
    </RootErrorBoundary>,
  );
}
