'use strict';
// Loads one of the package's native modules: a local build first, then the prebuilt binary for
// this platform; a module that is there but does not load is explained in terms of what to
// install or run.
const fs = require('node:fs');
const path = require('node:path');
const { rebuildCommand } = require('./checkout.js');
const { binaryArchitecture } = require('./binary-architecture.js');

const root = path.join(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;

// The libraries a Linux module needs besides glibc, and where they come from.
const LIBRARIES = {
  'libpulse.so.0': 'the PulseAudio client library: install libpulse0 (Debian, Ubuntu) or pulseaudio-libs (Fedora)',
  'libxcb.so.1': 'the X protocol library: install libxcb1 (Debian, Ubuntu) or libxcb (Fedora)',
};

// The architecture of a binary built for another processor than this one, else null. The
// dynamic loader reports such a file as one it cannot open, as if it were missing.
function foreignArchitecture(file) {
  const arch = binaryArchitecture(file);
  return arch !== null && arch !== process.arch ? arch : null;
}

const builtFor = (arch) => `built for ${arch}, not for this machine's ${process.arch}`;

function missingLibraryAdvice(library, file) {
  const name = path.basename(library);
  const beside = path.join(path.dirname(file), name);
  const arch = fs.existsSync(beside) ? foreignArchitecture(beside) : null;
  if (arch) return `${name} beside it is ${builtFor(arch)}; reinstall or rebuild the package: ${rebuildCommand}`;
  if (LIBRARIES[name]) return `${name} is missing; it is ${LIBRARIES[name]}`;
  return `${name} is missing, which ${path.basename(file)} needs; reinstall or rebuild the package: ${rebuildCommand}`;
}

function explain(error, file) {
  const missing = /^(\S+?): cannot open shared object file/.exec(error.message);
  const glibc = /version `GLIBC_([\d.]+)' not found/.exec(error.message);
  let advice;
  if (missing) {
    advice = missingLibraryAdvice(missing[1], file);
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
 * Loads the native binary `file`; one that is there and does not load throws an explained
 * `Error`, one built for another architecture among them. A file that is not there throws
 * Node's MODULE_NOT_FOUND.
 * @param {string} file
 */
function requireBinary(file) {
  const arch = foreignArchitecture(file);
  if (arch) {
    const error = new Error(`vrin-app-audio: cannot load ${file}: it is ${builtFor(arch)}; ${rebuildCommand} builds one here`);
    error.code = 'ERR_DLOPEN_FAILED';
    throw error;
  }
  try {
    return require(file);
  } catch (error) {
    if (error.code === 'MODULE_NOT_FOUND') throw error;
    throw explain(error, file);
  }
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
  const passedOver = [];
  for (const file of candidates) {
    // A build or a prebuild for another processor (a folder shared with another machine) is
    // passed over, as if it were not there.
    const arch = foreignArchitecture(file);
    if (arch) {
      passedOver.push(`${file} (built for ${arch})`);
      continue;
    }
    try {
      return requireBinary(file);
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw error;
      passedOver.push(file);
    }
  }
  throw new Error(
    `vrin-app-audio: no ${what} for ${platform}; looked in:\n  ` +
      passedOver.join('\n  ') + `\nRun "${rebuildCommand}" to build it from source.`);
}

module.exports = { loadNative, requireBinary };
