import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  // The shell serves the page from its own scheme; every URL in the build stays relative to it.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Media stay separate files: the native asset table lists each of them by name.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: {
      // Letters and digits only, so a file name splits unambiguously at its last "-" into name and hash.
      output: { hashCharacters: 'base36' },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // A new worker must answer within a fixed 60 s; on a machine busy with other builds, workers
    // started while the main process was compiling the previous files' components did not (even two
    // at a time). One file at a time starts each worker while the main process waits.
    fileParallelism: false,
  },
});
