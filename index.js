'use strict';
// Loads the native module: a local build first, then the prebuilt binary for this platform.
// The exports are the native module's own: getProcessIdFromWindowId, startCapture,
// readSamples, stopCapture.
const path = require('node:path');

const candidates = [
  path.join(__dirname, 'build', 'Release', 'vrin_app_audio.node'),
  path.join(__dirname, 'prebuilds', `${process.platform}-${process.arch}`, 'vrin_app_audio.node'),
];

function load() {
  const failures = [];
  for (const file of candidates) {
    try {
      return require(file);
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw error;
      failures.push(file);
    }
  }
  throw new Error(
    `vrin-app-audio: no native module for ${process.platform}-${process.arch}; looked in:\n  ` +
      failures.join('\n  ') + '\nRun "npm run build" to build it from source.');
}

module.exports = load();
