'use strict';
// A capture's process found by its name, as listAudioProcesses names it and findAudioProcesses
// finds it: the one to start on, and for a target followed across restarts, the next one.
const { CaptureError, fromListing } = require('./errors.js');
const { processesNamed } = require('./process-names.js');
const { processExists } = require('../target.js');

/** The listed processes of that name, playing ones first, from the given listing module or the package's. */
async function processesNamedNow(name, sessions) {
  if (!sessions) return require('../sessions.js').findAudioProcesses(name);
  let list;
  try {
    list = await sessions.listAudioProcesses();
  } catch (error) {
    throw fromListing(error);
  }
  return processesNamed(list, name);
}

function describeEntries(entries) {
  return entries.map((entry) => `${entry.pid} (${entry.active ? 'playing' : 'not playing'})`).join(', ');
}

/**
 * The process a stream starts on: the one of that name, or of several the one that plays. None:
 * null for a followed target, which waits for one, else ERR_NO_SUCH_PROCESS. Several and not one
 * alone playing: ERR_AMBIGUOUS_TARGET, with them all.
 */
function chooseFirst(entries, name, follow) {
  if (entries.length === 1) return entries[0];
  if (entries.length === 0) {
    if (follow) return null;
    throw new CaptureError('ERR_NO_SUCH_PROCESS', `no process named '${name}' has audio`);
  }
  const playing = entries.filter((entry) => entry.active);
  if (playing.length === 1) return playing[0];
  const how = playing.length === 0 ? 'none of them plays' : `${playing.length} of them play`;
  throw new CaptureError('ERR_AMBIGUOUS_TARGET',
    `${entries.length} processes named '${name}' have audio and ${how}: ${describeEntries(entries)}; give the pid of one`);
}

/**
 * The process a followed target goes on with, once the last has ended: of those of that name
 * that still run, the loudest that plays, else the first; or null.
 */
function chooseNext(entries) {
  const candidates = entries.filter((entry) => processExists(entry.pid));
  return candidates.find((entry) => entry.active) || candidates[0] || null;
}

module.exports = { processesNamedNow, chooseFirst, chooseNext };
