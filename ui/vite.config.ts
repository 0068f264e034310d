/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { quietDirectives } from './build-warnings';

// The shell compiles dist/ into the program, so the layout is fixed: index.html,
// favicon.svg and assets/<module>-<hash>.<ext>, every reference relative.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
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
        manualChunks(id) {
          if (/[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id)) return 'react';
          if (/[\\/]src[\\/]lib[\\/]/.test(id)) return 'ui';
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
  },
});
