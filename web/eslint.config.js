// The page's lint rules, run by `make format-check` from the repository's root (see
// scripts/check-web): JavaScript's recommended rules everywhere, React's hooks rules and a
// function length for the page, Node's globals for the tests and tools that run in Node, and
// the bridge script the shell injects, which is a plain script with four placeholders the
// shell fills in.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

export default [
  { ignores: ['web/node_modules/', 'web/dist/', 'web/placeholder/', 'build*/'] },
  js.configs.recommended,
  {
    files: ['web/**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
      globals: globals.browser,
    },
  },
  { ...reactHooks.configs.flat.recommended, files: ['web/src/**/*.{js,jsx}'] },
  // Function length in lines of code. Blank lines and comments are left out: a function pays
  // nothing for the reasons written in it or for the blank lines that group its steps, so
  // neither is cut to stay under. A component (with the hooks of its file) may hold one
  // region's markup, where Prettier gives each attribute a line: 150; a plain module's
  // function, a hook or a loader, 100. An IIFE counts as a function of its own.
  {
    files: ['web/src/**/*.jsx'],
    rules: {
      'max-lines-per-function': ['error', { max: 150, skipBlankLines: true, skipComments: true, IIFEs: true }],
    },
  },
  {
    files: ['web/src/**/*.js'],
    rules: {
      'max-lines-per-function': ['error', { max: 100, skipBlankLines: true, skipComments: true, IIFEs: true }],
    },
  },
  // The flows run in Node and hand functions to the browser page.
  {
    files: ['web/tests/flows/**', 'web/*.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['desktop/src/bridge_script.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        HOLLYFERN_MESSAGE_HANDLER: 'readonly',
        HOLLYFERN_BRIDGE_TOKEN: 'readonly',
        HOLLYFERN_BRIDGE_GLOBAL: 'readonly',
        HOLLYFERN_EVENT_DELIVERY: 'readonly',
      },
    },
  },
];
