'use strict';
// Which process a recording records: a pid as given, the owner of a window, the playing
// process of an executable's name, or that name followed across restarts.
const { processesNamed } = require('../internal/process-names.js');
const { Failure } = require('./errors.js');
const { audioProcesses } = require('./list.js');
const { nativeOf } = require('./modules.js');

/**
 * Of the listed processes named `wanted`: the first, which the listing's order makes the
 * loudest of those playing (else one not playing now), and the others.
 */
function chooseByName(list, wanted) {
  const [chosen, ...others] = processesNamed(list, wanted);
  return chosen ? { chosen, others } : null;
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

/**
 * What a recording `{ kind, value }` records: a pid, or with `follow` its name, which the
 * stream looks up itself, now and at each restart.
 */
async function resolveTarget({ kind, value }, io, follow) {
  if (kind === 'pid') return value;
  if (kind === 'name') return follow ? { name: value, follow: true } : pidByName(value, io);
  return pidOfWindow(value, io);
}

/** How messages name a target: its process, or the name it follows. */
function describeTarget(target) {
  return typeof target === 'number' ? `process ${target}` : `'${target.name}'`;
}

module.exports = { resolveTarget, describeTarget };
