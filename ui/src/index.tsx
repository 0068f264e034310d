// The entry script: renders into the document's one root element.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';

function Start() {
  return (
    <main className="loading" aria-busy="true">
      <p>جارٍ التحميل…</p>
    </main>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Start />
    </StrictMode>,
  );
}
