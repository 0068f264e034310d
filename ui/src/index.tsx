// The entry module: guards the keys, applies the stored text size, asks the core for its
// start facts once and shows the interface, or the start failure screen when the core
// cannot be reached.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { backend } from './lib/backend';
import { inDesktop } from './lib/external';
import { AppRoot, BackendStartScreen, RootErrorBoundary } from './app/AppRoot';
import { installKeyGuard } from './app/keyGuard';
import { applyTextSize, readTextSize } from './app/prefs';

installKeyGuard(window, inDesktop());
applyTextSize(readTextSize());

const element = document.getElementById('root');
if (element) {
  const root = createRoot(element);
  backend.ready().then(
    () =>
      root.render(
        <StrictMode>
          <RootErrorBoundary>
            <AppRoot />
          </RootErrorBoundary>
        </StrictMode>,
      ),
    () => root.render(<BackendStartScreen />),
  );
}
