import { defineConfig } from 'vite';

// The page is served by the desktop shell from the files of dist/, embedded
// into the executable at build time. The two vendor libraries are classic
// scripts copied as they are (see scripts/stage-vendor.mjs); everything under
// ui/ is bundled, with the shell's interface modules split into chunks that
// the page loads when it first needs them.
export default defineConfig({
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { host: 'localhost', port: 5173, strictPort: true },
  preview: { host: '127.0.0.1', port: 4173, strictPort: true },
});
