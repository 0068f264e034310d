/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import { cairoMarks } from './build-fonts';
import { chatAddress } from './build-settings';
import { quietDirectives } from './build-warnings';

const cmakeLists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');

// The office code of a new data folder, shown by the default-code note. It is the core's
// build setting QUARN_INITIAL_OFFICE_CODE: taken from the environment when the build is
// given one, else the default that CMakeLists.txt declares, so that it is written once.
function initialOfficeCode(): string {
  const cmake = cmakeLists;
  const declared = /set\(QUARN_INITIAL_OFFICE_CODE\s+"([^"]*)"\s+CACHE/.exec(cmake)?.[1];
  const code = process.env.QUARN_INITIAL_OFFICE_CODE || declared;
  if (!code || !/^[0-9]{4}$/.test(code)) throw new Error('QUARN_INITIAL_OFFICE_CODE must be four ASCII digits');
  return code;
}

// The shell compiles dist/ into the program, so the layout is fixed: index.html,
// favicon.svg and assets/<module>-<hash>.<ext>, every reference relative.
export default defineConfig({
  base: './',
  plugins: [cairoMarks()],
  esbuild: { jsx: 'automatic' },
  define: {
    __QUARN_INITIAL_OFFICE_CODE__: JSON.stringify(initialOfficeCode()),
    __QUARN_CHAT_ADDRESS__: JSON.stringify(chatAddress(cmakeLists, process.env.QUARN_CHAT_ADDRESS)),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0, // fonts stay files of their own, served by the asset table
    rollupOptions: {
      input: 'index.html',
      onwarn: quietDirectives,
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // A chunk named below holds only the modules named for it: otherwise the modules
        // they import (the controls, the icons) follow them in, and the sign-in screen's
        // page would preload the print and media chunks it never uses.
        onlyExplicitManualChunks: true,
        manualChunks(id) {
          if (/[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id)) return 'react';
          if (/[\\/]src[\\/]lib[\\/]/.test(id)) return 'ui';
          if (/[\\/]src[\\/]app[\\/]media[\\/]/.test(id)) return 'Media';
          if (/[\\/]src[\\/]app[\\/]print[\\/]/.test(id)) return 'PrintSheets';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'node', // component tests ask for jsdom in their first line
    include: ['src/**/*.test.{ts,tsx}', 'styleguide/**/*.test.{ts,tsx}'],
    // The pages run in Baghdad offices on computers set to any zone.
    env: { TZ: 'America/Los_Angeles' },
    // Rendering the whole style guide in jsdom takes a second or two; a busy
    // two-core machine must not turn that into a failure.
    testTimeout: 20_000,
    setupFiles: ['./vitest.setup.ts'],
  },
});
