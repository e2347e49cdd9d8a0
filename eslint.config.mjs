// JavaScript lint for the page, the page bridge script and the node tests and benches
// (run by ./scripts/test as `npx eslint .`). The page has no build step: its files are
// classic scripts, checked as such.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build*/**', 'node_modules/**', 'tests/artifacts/**', 'bench/data/**', 'bench/results/**', 'bench/node_modules/**'] },
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'off',
      'prefer-const': 'error',
    },
  },
  {
    // The page and the bridge script the shell puts on it: classic browser scripts.
    files: ['ui/**/*.js', 'src/desktop/page_bridge.js'],
    languageOptions: { sourceType: 'script', ecmaVersion: 2022, globals: { ...globals.browser } },
  },
  {
    // Also loaded by node's test runner, which finds its exports on `module`.
    files: ['ui/geometry.js', 'ui/profile-logic.js'],
    languageOptions: { globals: { module: 'readonly' } },
  },
  {
    // Node scripts whose callbacks also run inside the page (page.evaluate).
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { sourceType: 'module', ecmaVersion: 2024, globals: { ...globals.node, ...globals.browser } },
  },
];
