'use strict';
// Installs the pinned peers (package-lock.json beside this file: versions and integrity) into
// build-bench/peers, once per lock. audify has no prebuilt binary that can be fetched here, so its
// install compiles RtAudio from source, which needs ALSA's headers (libasound2-dev, in
// scripts/setup's checks group). Nothing of this is a dependency of the package.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const scratch = path.join(__dirname, '..', '..', 'build-bench', 'peers');
const PINS = ['package.json', 'package-lock.json'];

function installed() {
  const built = path.join(scratch, 'node_modules', 'audify', 'build', 'Release', 'audify.node');
  if (!fs.existsSync(built)) return false;
  return PINS.every((name) => fs.existsSync(path.join(scratch, name)) &&
    fs.readFileSync(path.join(scratch, name), 'utf8') === fs.readFileSync(path.join(__dirname, name), 'utf8'));
}

/** The folder whose node_modules holds audify, installed on the way when needed. */
function installPeers() {
  if (installed()) return scratch;
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.mkdirSync(scratch, { recursive: true });
  for (const name of PINS) fs.copyFileSync(path.join(__dirname, name), path.join(scratch, name));
  console.error('bench: installing the pinned peers (audify, RtAudio built from source) into build-bench/peers');
  try {
    execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: scratch, stdio: ['ignore', process.stderr, process.stderr] });
  } catch (error) {
    throw new Error(`audify did not install (${error.message.split('\n')[0]}); its build needs cmake, a C++ ` +
      'compiler and libasound2-dev (scripts/setup checks)');
  }
  return scratch;
}

module.exports = { installPeers };
