'use strict';
// Configures and builds the add-on with CMake. Headers come from the npm packages
// node-api-headers and node-addon-api; nothing is downloaded. On Linux the module records through
// libpulse: without it the build stops with one line that names the package to install.
const { execFileSync, spawnSync } = require('node:child_process');
const path = require('node:path');
const { isCheckout, rebuildCommand } = require('../lib/checkout.js');

const root = path.join(__dirname, '..');

class MissingPrerequisite extends Error {}

function cmakeArgs(buildDir, extra) {
  const nodeApiHeaders = require('node-api-headers').include_dir;
  const nodeAddonApi = path.dirname(require.resolve('node-addon-api/napi.h'));
  return [
    '-S', root,
    '-B', buildDir,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_HEADERS_DIR=${nodeApiHeaders}`,
    `-DNODE_ADDON_API_DIR=${nodeAddonApi}`,
    `-DVRIN_CHECKOUT=${isCheckout ? 'ON' : 'OFF'}`,
    ...extra,
  ];
}

function found(command, args) {
  const { status, error } = spawnSync(command, args, { stdio: 'ignore' });
  return !error && status === 0;
}

// What CMake would stop on, said in one line each; the same pkg-config query CMake makes. A cross
// build ({ compiler, pkgConfig, setup }) checks its own compiler and pkg-config.
function checkPrerequisites(cross) {
  const install = (what) => `install ${what}, then ${rebuildCommand}`;
  if (!found('cmake', ['--version'])) {
    throw new MissingPrerequisite(`cmake not found: ${install('cmake (Debian, Ubuntu: apt-get install cmake)')}`);
  }
  if (cross) {
    for (const [tool, args] of [[cross.compiler, ['--version']], [cross.pkgConfig, ['--exists', 'libpulse']]]) {
      if (!found(tool, args)) throw new MissingPrerequisite(`${tool} ${args.join(' ')} failed: ${cross.setup} installs the cross toolchain and libraries`);
    }
    return;
  }
  if (process.platform !== 'linux') return;
  if (!found('pkg-config', ['--version'])) {
    throw new MissingPrerequisite(
      `pkg-config not found: ${install('pkg-config and libpulse-dev (Debian, Ubuntu: apt-get install pkg-config libpulse-dev)')}`);
  }
  if (!found('pkg-config', ['--exists', 'libpulse'])) {
    throw new MissingPrerequisite(
      `libpulse not found: ${install('libpulse-dev (Debian, Ubuntu: apt-get install libpulse-dev; Fedora: pulseaudio-libs-devel)')}`);
  }
}

/**
 * Configures `buildDir` (build/ by default) with the unit tests or not, and further CMake
 * definitions; `cross` ({ toolchainFile, compiler, pkgConfig, setup }) for another processor.
 */
function configure({ tests = false, buildDir = path.join(root, 'build'), options = [], cross = null, stdio = 'inherit' } = {}) {
  checkPrerequisites(cross);
  const toolchain = cross ? [`-DCMAKE_TOOLCHAIN_FILE=${cross.toolchainFile}`] : [];
  execFileSync('cmake', cmakeArgs(buildDir, [`-DVRIN_BUILD_TESTS=${tests ? 'ON' : 'OFF'}`, ...toolchain, ...options]), { stdio, cwd: root });
}

/**
 * Builds into `buildDir` (build/ by default); `targets` limits what is built, `options` are
 * further CMake definitions, `cross` as for configure(), `stdio` where CMake's output goes.
 */
function build({ tests = false, buildDir = path.join(root, 'build'), targets = [], options = [], cross = null, stdio = 'inherit' } = {}) {
  configure({ tests, buildDir, options, cross, stdio });
  const targetArgs = targets.length > 0 ? ['--target', ...targets] : [];
  execFileSync('cmake', ['--build', buildDir, '--parallel', ...targetArgs], { stdio, cwd: root });
}

module.exports = { build, configure, MissingPrerequisite };

if (require.main === module) {
  try {
    build({ tests: process.argv.includes('--tests') });
  } catch (error) {
    if (error instanceof MissingPrerequisite) {
      console.error(`vrin-app-audio: ${error.message}`);
    } else {
      console.error(`vrin-app-audio: build failed (${error.message}). It needs cmake, a C++17 compiler ` +
        `and, on Linux, pkg-config and libpulse-dev; then ${rebuildCommand}.`);
    }
    process.exit(1);
  }
}
