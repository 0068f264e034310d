// The backend module as the page tests load it: the real client over the current
// FakeCore. A mocked module outlives the tests' module resets, so `backend` forwards to
// the client of the current start, which startPages makes afresh for each page life.

import type * as Real from '../../lib/backend';
import { currentBackend } from './harness';

export async function mockedBackend(importOriginal: () => Promise<typeof Real>) {
  const real = await importOriginal();
  const backend = new Proxy({} as Real.Backend, {
    get: (_target, key) => (currentBackend() as unknown as Record<string | symbol, unknown>)[key],
  });
  return {
    ...real,
    backend,
    setReauthorizeHandler: (handler: Real.ReauthorizeHandler) => currentBackend().setReauthorizeHandler(handler),
  };
}
