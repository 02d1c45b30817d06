'use strict';
// Which processes have audio now, for a picker: the session-listing native module, loaded the
// way the package's main module is.
const { loadNative } = require('./native-loader.js');
const { fromListing } = require('./internal/errors.js');

const native = loadNative('vrin_app_sessions.node', 'session-listing module');

/**
 * Every process that has an audio stream on an active output device, playing ones first.
 * @returns {Promise<Array<{ pid: number, name: string, active: boolean, peak: number | null }>>}
 */
async function listAudioProcesses() {
  try {
    return await native.listAudioProcesses();
  } catch (error) {
    throw fromListing(error);
  }
}

module.exports = { listAudioProcesses };
