'use strict';
// vrin-app-audio list: which processes have audio now, playing ones first, for picking one to
// record.
const { Failure, UsageError } = require('./errors.js');
const { sessionsOf } = require('./modules.js');
const { EXECUTABLE } = require('./examples.js');

const name = 'list';
const description = 'list the processes that have audio, playing ones first';
const usage = name;
const summary = [
  'Lists every process that has an audio stream on an active output device: its process id,',
  'its name (Windows: its executable\'s; Linux: what ps shows), whether it is playing now, and',
  'its current peak level.',
];
const options = {};
const examples = [
  'vrin-app-audio list',
  `vrin-app-audio record --name ${EXECUTABLE} out.wav    # the one of them that plays`,
];
const notes = [
  'LEVEL is the peak in dBFS; "-" where the system gives none (on Linux with PipeWire\'s',
  'sound server, which does not say a stream\'s level cheaply). NAME is "?" for a process',
  'the system does not name (one this user may not ask about).',
  'Exit status: 0 when listed (also when nothing has audio), 1 when the system\'s audio',
  'cannot be asked.',
];

/** The processes with audio, as listAudioProcesses answers them; a failure says why not. */
async function audioProcesses(io) {
  const sessions = sessionsOf(io);
  try {
    return await sessions.listAudioProcesses();
  } catch (error) {
    const hint = process.platform === 'linux' ? ' (is a PulseAudio or PipeWire sound server running for this user?)' : '';
    throw new Failure(`cannot list the processes with audio: ${error.message}${hint}`);
  }
}

function formatLevel(peak) {
  if (peak === null) return '-';
  if (peak <= 0) return '-inf dBFS';
  return `${(20 * Math.log10(peak)).toFixed(1)} dBFS`;
}

function table(list) {
  const rows = [['PID', 'NAME', 'PLAYING', 'LEVEL'],
    ...list.map((entry) => [String(entry.pid), entry.name || '?', entry.active ? 'yes' : 'no', formatLevel(entry.peak)])];
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => row[column].length)));
  // The pid right-aligned, the rest left; the last column unpadded.
  return rows.map((row) => row.map((cell, column) => {
    if (column === 0) return cell.padStart(widths[0]);
    return column === row.length - 1 ? cell : cell.padEnd(widths[column]);
  }).join('  ')).join('\n');
}

async function run(_values, positionals, io) {
  if (positionals.length > 0) {
    throw new UsageError(`list takes no arguments, got '${positionals[0]}'`);
  }
  const list = await audioProcesses(io);
  if (list.length === 0) {
    io.stderr.write('no process has audio on an active output device\n');
    return 0;
  }
  io.stdout.write(`${table(list)}\n`);
  return 0;
}

module.exports = { name, description, usage, summary, options, examples, notes, run, audioProcesses };
