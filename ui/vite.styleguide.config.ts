import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { cairoMarks } from './build-fonts';
import { quietDirectives } from './build-warnings';

// The style guide builds on its own, outside dist/, so it never reaches the shipped pages.
export default defineConfig({
  root: fileURLToPath(new URL('./styleguide', import.meta.url)),
  publicDir: fileURLToPath(new URL('./public', import.meta.url)),
  base: './',
  plugins: [cairoMarks()],
  esbuild: { jsx: 'automatic' },
  logLevel: 'warn',
  build: {
    outDir: fileURLToPath(new URL('./node_modules/.styleguide-dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: { onwarn: quietDirectives },
  },
});
