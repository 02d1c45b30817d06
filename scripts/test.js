'use strict';
// The whole test suite: the lint, C++ unit tests (CTest), the type test, the JavaScript suite on the
// simulated engine (node's test runner), where PulseAudio is installed the real PulseAudio backend's
// suite against a private server, where Wine and mingw-w64 are installed the Windows suite
// in the Windows build of Node.js, and last the platforms suite: the oldest and newest Node.js
// on the shipped prebuild, and where qemu and the arm64 toolchain are set up, linux-arm64 under
// emulation. Builds first, with the unit tests.
const { execFileSync, spawnSync } = require('node:child_process');
const path = require('node:path');
const { build } = require('./build');
const { typeTest } = require('./test-types');
const { reporterArguments } = require('./test-reporter');

const root = path.join(__dirname, '..');
const run = (command, args) => execFileSync(command, args, { stdio: 'inherit', cwd: root });
const installed = (command) => spawnSync('sh', ['-c', `command -v ${command}`]).status === 0;

try {
  // ESLint, clang-format's check and clang-tidy: cheaper than what follows, and first to fail.
  run(process.execPath, [path.join(__dirname, 'lint.js')]);
  build({ tests: true });
  run('ctest', ['--test-dir', path.join(root, 'build'), '--output-on-failure', '--parallel', '4']);
  // The declarations, compiled as a consumer of the package would.
  typeTest();
  run(process.execPath, ['--test', '--test-concurrency=1', ...reporterArguments(), 'test/js/']);
  if (installed('pulseaudio') && installed('pacat')) {
    run(process.execPath, [path.join(__dirname, 'test-pulse.js')]);
  } else {
    console.log('PulseAudio backend suite skipped: it needs pulseaudio and pulseaudio-utils.');
  }
  if (installed('wine') && installed('x86_64-w64-mingw32-g++-posix')) {
    run(process.execPath, [path.join(__dirname, 'test-windows.js')]);
  } else {
    console.log('Windows suite skipped: it needs Wine (wine, wine64) and mingw-w64 (g++-mingw-w64-x86-64-posix).');
  }
  // It says itself what it skips.
  run(process.execPath, [path.join(__dirname, 'test-platforms.js')]);
} catch (error) {
  // A failed command has said why; a missing prerequisite says it here.
  if (error.status === undefined) console.error(`vrin-app-audio: ${error.message}`);
  process.exit(error.status || 1);
}
