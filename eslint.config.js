'use strict';
// ESLint's rules for the project's JavaScript: its recommended set, with Node's globals.
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['build/', 'build-*/', 'prebuilds/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.cjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: globals.node },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.node },
  },
  {
    rules: {
      // A deliberately unused argument is named with a leading underscore.
      'no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
];
