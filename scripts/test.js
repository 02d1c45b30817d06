'use strict';
// The whole test suite: C++ unit tests (CTest), then the JavaScript suite on the simulated
// engine (node's test runner). Builds first, with the unit tests.
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { build } = require('./build');

const root = path.join(__dirname, '..');
const run = (command, args) => execFileSync(command, args, { stdio: 'inherit', cwd: root });

try {
  build({ tests: true });
  run('ctest', ['--test-dir', path.join(root, 'build'), '--output-on-failure', '--parallel', '4']);
  run(process.execPath, ['--test', '--test-concurrency=1', 'test/js/']);
} catch (error) {
  process.exit(error.status || 1);
}
