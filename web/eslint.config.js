// The page's lint rules, run by `make format-check` from the repository's root (see
// scripts/check-web): JavaScript's recommended rules everywhere, React's hooks rules for the
// page, Node's globals for the tests and tools that run in Node, and the bridge script the
// shell injects, which is a plain script with four placeholders the shell fills in.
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
