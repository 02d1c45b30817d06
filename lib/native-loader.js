'use strict';
// Loads one of the package's native modules: a local build first, then the prebuilt binary for
// this platform; a module that is there but does not load is explained in terms of what to
// install or run.
const path = require('node:path');
const { rebuildCommand } = require('./checkout.js');

const root = path.join(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;

// The libraries a Linux module needs besides glibc, and where they come from.
const LIBRARIES = {
  'libpulse.so.0': 'the PulseAudio client library: install libpulse0 (Debian, Ubuntu) or pulseaudio-libs (Fedora)',
  'libxcb.so.1': 'the X protocol library: install libxcb1 (Debian, Ubuntu) or libxcb (Fedora)',
};

function explain(error, file) {
  const missing = /^(\S+?): cannot open shared object file/.exec(error.message);
  const glibc = /version `GLIBC_([\d.]+)' not found/.exec(error.message);
  let advice;
  if (missing && LIBRARIES[path.basename(missing[1])]) {
    advice = `${path.basename(missing[1])} is missing; it is ${LIBRARIES[path.basename(missing[1])]}`;
  } else if (missing) {
    advice = `${path.basename(missing[1])} is missing, which ${path.basename(file)} needs; reinstall ` +
      `or rebuild the package: ${rebuildCommand}`;
  } else if (glibc) {
    advice = `${path.relative(root, file)} needs glibc ${glibc[1]} or later; build it from source ` +
      `instead: ${rebuildCommand} --build-from-source`;
  } else {
    advice = error.message;
  }
  const explained = new Error(`vrin-app-audio: cannot load ${file}: ${advice}`, { cause: error });
  if (error.code) explained.code = error.code;
  return explained;
}

/**
 * The exports of the native module `fileName` (such as "vrin_app_audio.node").
 * @param {string} fileName
 * @param {string} what what the module is, for the message when there is none
 */
function loadNative(fileName, what = 'native module') {
  const candidates = [
    // Only Linux builds from the package's sources; elsewhere build/ may hold a checkout's
    // binaries for another system.
    ...(process.platform === 'linux' ? [path.join(root, 'build', 'Release', fileName)] : []),
    path.join(root, 'prebuilds', platform, fileName),
  ];
  const failures = [];
  for (const file of candidates) {
    try {
      return require(file);
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw explain(error, file);
      failures.push(file);
    }
  }
  throw new Error(
    `vrin-app-audio: no ${what} for ${platform}; looked in:\n  ` +
      failures.join('\n  ') + `\nRun "${rebuildCommand}" to build it from source.`);
}

module.exports = { loadNative };
