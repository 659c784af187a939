import { defineConfig } from 'vite';

// The page is served from an archive by relative paths, so everything it
// loads stays relative ("./assets/...") and nothing is inlined from outside.
export default defineConfig ({
    base: './',
    publicDir: 'public',
    esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
    build: {
        outDir: process.env.KXQ_WEB_OUT || 'dist',
        emptyOutDir: true,
        assetsDir: 'assets',
        assetsInlineLimit: 0,
        modulePreload: { polyfill: false },
        cssCodeSplit: false,
        target: 'es2020',
    },
    logLevel: 'warn',
});
