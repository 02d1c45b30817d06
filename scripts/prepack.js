'use strict';
// npm's prepack step: builds the binaries the package carries, prebuilds/linux-x64 and
// prebuilds/linux-arm64 (on x64 Linux, scripts/prebuild-linux.js, arm64 with Debian's cross
// toolchain) and prebuilds/win32-x64 (cross-built with 'npm run build:windows'). Where one's toolchain is absent, packing goes on with a warning, carrying
// whatever prebuilds/ already holds for it. Build output goes to stderr, so that npm pack --json
// keeps stdout to itself.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { MissingPrerequisite } = require('./build');

const root = path.join(__dirname, '..');
const toStderr = ['ignore', process.stderr, process.stderr];
// What build:windows needs: cmake and the mingw-w64 cross-compiler.
const WINDOWS_TOOLCHAIN = ['cmake', 'x86_64-w64-mingw32-g++-posix'];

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

function warn(target, reason) {
  const prebuilt = path.join('prebuilds', target, 'vrin_app_audio.node');
  const carried = fs.existsSync(path.join(root, prebuilt)) ? `the existing ${prebuilt}` : `no ${target} binary`;
  console.warn(`vrin-app-audio: warning: ${reason}; the package carries ${carried}`);
}

function prebuildLinux(arch) {
  if (process.platform !== 'linux' || process.arch !== 'x64') {
    return warn(`linux-${arch}`, `the Linux prebuilds are made on linux-x64, not ${process.platform}-${process.arch}`);
  }
  const { prebuildLinux: build } = require('./prebuild-linux');
  try {
    build({ arch, stdio: toStderr, log: console.error });
  } catch (error) {
    if (!(error instanceof MissingPrerequisite)) throw error;
    warn(`linux-${arch}`, `the linux-${arch} prebuild cannot be made (${error.message})`);
  }
}

function prebuildWindows() {
  const { scripts = {} } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  if (!scripts['build:windows']) return warn('win32-x64', 'no build:windows script');
  const missing = WINDOWS_TOOLCHAIN.filter((tool) => !onPath(tool));
  if (missing.length > 0) return warn('win32-x64', `the Windows cross-build needs ${missing.join(', ')}, not found`);
  // npm_execpath is the npm that runs this script; run it with the same node.
  const npm = process.env.npm_execpath;
  const [command, args] = npm ? [process.execPath, [npm, 'run', 'build:windows']] : ['npm', ['run', 'build:windows']];
  const { status, error } = spawnSync(command, args, { cwd: root, stdio: toStderr });
  if (error) throw error;
  if (status !== 0) throw new Error(`npm run build:windows exited with ${status}`);
}

try {
  prebuildLinux('x64');
  prebuildLinux('arm64');
  prebuildWindows();
} catch (error) {
  console.error(`vrin-app-audio: prepack failed: ${error.message}`);
  process.exitCode = 1;
}
