'use strict';
// Which processes have audio now, for a picker: the session-listing native module, loaded the
// way the package's main module is, a local build first, then the prebuilt binary.
const path = require('node:path');

const FILE = 'vrin_app_sessions.node';
const root = path.join(__dirname, '..');
const candidates = [
  path.join(root, 'build', 'Release', FILE),
  path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, FILE),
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
    `vrin-app-audio: no session-listing module for ${process.platform}-${process.arch}; looked in:\n  ` +
      failures.join('\n  ') + '\nRun "npm run build" to build it from source.');
}

const native = load();

/**
 * Every process that has an audio stream on an active output device, playing ones first.
 * @returns {Promise<Array<{ pid: number, name: string, active: boolean, peak: number | null }>>}
 */
function listAudioProcesses() {
  return native.listAudioProcesses();
}

module.exports = { listAudioProcesses };
