// The page build: exactly index.html, one module script and one style sheet, under fixed
// names the app's embedding step and its tests expect. No code splitting, no preload helper,
// no inlined assets: the served script is the one the security policy hashes.
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        assetFileNames: 'assets/index[extname]',
      },
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client", which means nothing in this page.
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.{js,jsx}'],
  },
});
