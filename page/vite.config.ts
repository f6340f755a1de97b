import { defineConfig } from 'vitest/config';

// The built page is embedded into the program, so it must be self-contained: no public folder, no
// inlined assets, hashed names under /assets.
export default defineConfig({
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
});
