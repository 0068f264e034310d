// Starting the pages in a test as the entry module starts them, over a FakeCore. Each
// start loads the modules afresh (a new page life: a new backend client, rules not yet
// settled), while local storage stays, as on a real computer.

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

/** A new page life over `core`: fresh modules and a fresh backend client. */
export async function newPageLife(core: FakeCore): Promise<Backend> {
  vi.resetModules();
  const { createBackend } = await vi.importActual<typeof import('../../lib/backend')>('../../lib/backend');
  holder.__quarnBackend = createBackend(core.transport(), { sleep: () => Promise.resolve() });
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
