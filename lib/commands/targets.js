'use strict';
// Which process a recording records: a pid as given, the owner of a window, or the playing
// process of an executable's name.
const { Failure } = require('./errors.js');
const { audioProcesses } = require('./list.js');
const { nativeOf } = require('./modules.js');

// Windows' file names ignore case, and its users often leave ".exe" out.
function namesExecutable(listed, wanted) {
  if (listed === wanted) return true;
  if (process.platform !== 'win32') return false;
  const bare = (text) => text.toLowerCase().replace(/\.exe$/, '');
  return bare(listed) === bare(wanted);
}

const loudness = (entry) => (entry.peak === null ? -1 : entry.peak);

/**
 * Of the listed processes named `wanted`: the playing one with the highest peak (else the first
 * listed, which is not playing now), and the others.
 */
function chooseByName(list, wanted) {
  const matches = list.filter((entry) => namesExecutable(entry.name, wanted));
  if (matches.length === 0) return null;
  const playing = matches.filter((entry) => entry.active).sort((a, b) => loudness(b) - loudness(a));
  const chosen = playing[0] || matches[0];
  return { chosen, others: matches.filter((entry) => entry !== chosen) };
}

function describeChoice({ chosen, others }, wanted) {
  const state = chosen.active ? 'playing' : 'not playing now';
  const playingOthers = others.filter((entry) => entry.active).map((entry) => entry.pid);
  const quietOthers = others.filter((entry) => !entry.active).map((entry) => entry.pid);
  let line = `'${wanted}': chose process ${chosen.pid} (${chosen.name}, ${state})`;
  if (playingOthers.length > 0) line += `; the loudest of those playing, also playing: ${playingOthers.join(', ')}`;
  if (quietOthers.length > 0) line += `; not playing: ${quietOthers.join(', ')}`;
  return line;
}

async function pidByName(wanted, io) {
  const list = await audioProcesses(io);
  const choice = chooseByName(list, wanted);
  if (choice === null) {
    const names = [...new Set(list.map((entry) => entry.name).filter(Boolean))];
    const known = names.length > 0 ? `; those with audio: ${names.join(', ')}` : '; no process has audio now';
    throw new Failure(`no process named '${wanted}' has audio${known} (see vrin-app-audio list)`);
  }
  io.stderr.write(`${describeChoice(choice, wanted)}\n`);
  return choice.chosen.pid;
}

// On Linux windows are looked up on the X display that DISPLAY names.
function noDisplay() {
  return process.platform === 'linux' && !process.env.DISPLAY;
}

function pidOfWindow({ text, identifier }, io) {
  const pid = nativeOf(io).getProcessIdFromWindowId(identifier);
  if (pid !== 0) return pid;
  const why = noDisplay() ? ' (DISPLAY is not set, so no X display was asked: run it in the desktop\'s session)' : '';
  throw new Failure(`window '${text}' belongs to no process${why}`);
}

/** The pid a recording `{ kind, value }` records. */
async function resolvePid({ kind, value }, io) {
  if (kind === 'pid') return value;
  if (kind === 'name') return pidByName(value, io);
  return pidOfWindow(value, io);
}

module.exports = { resolvePid };
