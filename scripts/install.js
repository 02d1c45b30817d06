'use strict';
// npm's install step: uses the prebuilt binary for this platform (prebuilds/<platform>-<arch>)
// once it has loaded here, in a child process; otherwise builds from source (scripts/build.js).
// npm_config_build_from_source (npm install --build-from-source) builds anyway, and so does a
// checkout of the project on Linux, whose prebuilds/ may be older than its sources.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { isCheckout } = require('../lib/checkout.js');

const root = path.join(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;
const prebuilt = path.join(root, 'prebuilds', platform, 'vrin_app_audio.node');
// Every module the prebuild carries must load, the capture's first.
const prebuiltModules = [prebuilt, ...['vrin_app_capture.node', 'vrin_app_sessions.node'].map((name) => path.join(root, 'prebuilds', platform, name))];
// Only Linux builds from the package's sources; elsewhere the prebuild is all there is.
const buildsFromSource = process.platform === 'linux';

const say = (message) => console.log(`vrin-app-audio: ${message}`);

// Loads the binary in a fresh node, so that a crash or a library that does not load costs this
// step nothing; answers the reason it did not load (as the package's loader explains it: a
// missing library, a binary of another architecture), or null.
function loadFailure(file) {
  const loader = path.join(root, 'lib', 'native-loader.js');
  const probe = spawnSync(process.execPath, ['-e', 'require(process.argv[1]).requireBinary(process.argv[2])', loader, file], {
    encoding: 'utf8',
    timeout: 30000,
  });
  if (probe.status === 0) return null;
  const lines = `${probe.stderr || ''}`.split('\n').filter((line) => /^\w*Error\b/.test(line));
  return lines[0] || (probe.error ? probe.error.message : `exit status ${probe.status ?? probe.signal}`);
}

function buildFromSource() {
  const { status } = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { stdio: 'inherit' });
  return status === null ? 1 : status;
}

function choose() {
  if (process.env.npm_config_build_from_source === 'true') return { build: true };
  if (isCheckout && buildsFromSource) return { build: true };
  for (const file of prebuiltModules) {
    if (!fs.existsSync(file)) return { build: true, reason: `no prebuilt ${path.basename(file)} for ${platform}` };
    const failure = loadFailure(file);
    if (failure !== null) return { build: true, reason: `${path.relative(root, file)} does not load here (${failure})` };
  }
  return { build: false };
}

function main() {
  const { build, reason } = choose();
  if (!build) {
    say(`using ${path.relative(root, prebuilt)}`);
    return 0;
  }
  if (!buildsFromSource) {
    say(`${reason || 'a build from source was asked for'}; on ${process.platform} there is no build ` +
      'from source, only the prebuilt binary for win32-x64');
    return 1;
  }
  if (reason) say(`${reason}: building from source`);
  return buildFromSource();
}

process.exitCode = main();
