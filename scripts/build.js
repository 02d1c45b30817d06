'use strict';
// Configures and builds the add-on with CMake. Headers come from the npm packages
// node-api-headers and node-addon-api; nothing is downloaded.
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..');

function cmakeArgs(extra) {
  const nodeApiHeaders = require('node-api-headers').include_dir;
  const nodeAddonApi = path.dirname(require.resolve('node-addon-api/napi.h'));
  return [
    '-S', root,
    '-B', path.join(root, 'build'),
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_HEADERS_DIR=${nodeApiHeaders}`,
    `-DNODE_ADDON_API_DIR=${nodeAddonApi}`,
    ...extra,
  ];
}

function build({ tests = false } = {}) {
  const run = (args) => execFileSync('cmake', args, { stdio: 'inherit', cwd: root });
  run(cmakeArgs([`-DVRIN_BUILD_TESTS=${tests ? 'ON' : 'OFF'}`]));
  run(['--build', path.join(root, 'build'), '--parallel']);
}

module.exports = { build };

if (require.main === module) {
  try {
    build({ tests: process.argv.includes('--tests') });
  } catch (error) {
    console.error(`vrin-app-audio: build failed (${error.message}). It needs cmake and a C++17 compiler.`);
    process.exit(1);
  }
}
