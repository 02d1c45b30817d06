'use strict';
// npm's prepack step: cross-builds the Windows binary the package carries
// (prebuilds/win32-x64) with 'npm run build:windows'. Where its toolchain is absent, packing
// goes on with a warning, carrying whatever prebuilds/ already holds.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
// What build:windows needs: cmake and the mingw-w64 cross-compiler.
const TOOLCHAIN = ['cmake', 'x86_64-w64-mingw32-g++-posix'];

function onPath(tool) {
  return (process.env.PATH || '').split(path.delimiter).some((dir) => {
    try {
      fs.accessSync(path.join(dir || '.', tool), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

function warn(reason) {
  const prebuilt = path.join('prebuilds', 'win32-x64', 'vrin_app_audio.node');
  const carried = fs.existsSync(path.join(root, prebuilt)) ? `the existing ${prebuilt}` : 'no Windows binary';
  console.warn(`vrin-app-audio: warning: ${reason}; the package carries ${carried}`);
}

function main() {
  const { scripts = {} } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  if (!scripts['build:windows']) return warn('no build:windows script');
  const missing = TOOLCHAIN.filter((tool) => !onPath(tool));
  if (missing.length > 0) return warn(`the Windows cross-build needs ${missing.join(', ')}, not found`);
  // npm_execpath is the npm that runs this script; run it with the same node.
  const npm = process.env.npm_execpath;
  const [command, args] = npm ? [process.execPath, [npm, 'run', 'build:windows']] : ['npm', ['run', 'build:windows']];
  const { status, error } = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (error) throw error;
  if (status !== 0) process.exitCode = status || 1;
}

main();
