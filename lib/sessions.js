'use strict';
// Which processes have audio now, for a picker, and what answers: the session-listing native
// module, loaded the way the package's main module is.
const { loadNative } = require('./native-loader.js');
const { fromListing, invalidArgument } = require('./internal/errors.js');
const { processesNamed } = require('./internal/process-names.js');

const native = loadNative('vrin_app_sessions.node', 'session-listing module');

async function asked(question) {
  try {
    return await question();
  } catch (error) {
    throw fromListing(error);
  }
}

/**
 * Every process that has an audio stream on an active output device, playing ones first.
 * @returns {Promise<Array<{ pid: number, name: string, active: boolean, peak: number | null }>>}
 */
function listAudioProcesses() {
  return asked(() => native.listAudioProcesses());
}

/**
 * The listed processes of that name (as listAudioProcesses names them), playing ones first.
 * @param {string} name
 */
async function findAudioProcesses(name) {
  if (typeof name !== 'string' || name === '') {
    throw invalidArgument('ERR_INVALID_OPTION', 'name', name, "a process's name, such as 'mpv'");
  }
  return processesNamed(await listAudioProcesses(), name);
}

/**
 * What answers the listing: the sound server on Linux, the audio endpoints on Windows.
 * @returns {Promise<{ name: string, version: string, address: string, outputs: number }>}
 */
function describeAudioService() {
  return asked(() => native.describeAudioService());
}

module.exports = { listAudioProcesses, findAudioProcesses, describeAudioService };
