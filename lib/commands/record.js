'use strict';
// vrin-app-audio record: records one application's audio into a WAV file, a WAV stream on
// standard output, or bare PCM.
const fs = require('node:fs');
const path = require('node:path');
const { Transform } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { openCaptureStream } = require('../stream.js');
const { createWavWriter, WAV_MAX_DATA_BYTES } = require('../wav.js');
const { LevelMeter } = require('../level.js');
const { isCaptureError } = require('../errors.js');
const { Failure, UsageError } = require('./errors.js');
const { audioProcesses } = require('./list.js');

const HEADER_BYTES = 44;
// With --seconds, how long past the duration to wait for audio that has not come.
const GRACE_MS = 1000;
const MAX_TIMER_MS = 0x7fffffff;
const TTY_REFRESH_MS = 100;
const LINE_EVERY_MS = 1000;
const METER_FLOOR_DB = -60;
const METER_WIDTH = 20;
const INTERRUPTED = 130;

const name = 'record';
const description = 'record one application\'s audio into a WAV file or standard output';
const usage = `${name} (--pid <pid> | --window <id> | --name <executable>) [--seconds <n>] [--raw] <out.wav | ->`;
const summary = [
  'Records the audio that one application plays (48 kHz, stereo, 16-bit) into a WAV file,',
  'or, given "-", as a WAV stream to standard output.',
];
const options = {
  pid: { type: 'string', value: 'pid', help: ['the process to record, with its child processes'], example: '--pid 1234' },
  window: {
    type: 'string',
    value: 'id',
    help: ['record the process that owns this window; the identifier\'s second', 'colon-separated field is the window handle, in decimal (Electron\'s', 'desktopCapturer source ids have this form)'],
    example: '--window window:132456:0',
  },
  name: {
    type: 'string',
    value: 'executable',
    help: ['record the process of this executable that plays (as "list" names it;',
      'on Windows the case and ".exe" may be left out); of several, the loudest'],
    example: '--name firefox.exe',
  },
  seconds: {
    type: 'string',
    value: 'n',
    help: ['stop after n seconds of audio (default: at Ctrl-C, or when the', 'process ends)'],
    example: '--seconds 10',
  },
  raw: {
    type: 'boolean',
    help: ['write bare PCM (signed 16-bit little-endian, interleaved) instead of WAV'],
    example: '--raw out.pcm',
  },
  // Runs on the simulated engine with a tone, for this project's own tests; not for users.
  simulate: { type: 'boolean', hidden: true },
};
const examples = [
  `vrin-app-audio record --pid 1234 --seconds 10 out.wav`,
  `vrin-app-audio record --window window:132456:0 out.wav       # until Ctrl-C`,
  `vrin-app-audio record --name firefox.exe --seconds 30 out.wav`,
  `vrin-app-audio record --pid 1234 - | sox -t wav - out.flac`,
  `vrin-app-audio record --pid 1234 --raw - | ffmpeg -f s16le -ar 48000 -ac 2 -i - out.mp3`,
];
const notes = [
  'Progress goes to stderr. Ctrl-C, or the end of the recorded process, stops the recording',
  'and leaves a complete file.',
  'Exit status: 0 when the recording is written, 1 when recording fails, 2 for a wrong',
  'command line, 130 when interrupted before the recording began.',
];

// What getProcessIdFromWindowId can read: a first field, then the handle in decimal.
const WINDOW_ID = /^[^:]*:(\d+)(?::|$)/;
const MAX_HANDLE = 0xffffffffffffffffn;

function parsePid(text) {
  const pid = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!(pid >= 1 && pid <= 0xffffffff)) throw new UsageError(`invalid --pid '${text}': a process id is a whole number from 1 to 4294967295`);
  return pid;
}

function parseWindow(text) {
  const match = WINDOW_ID.exec(text);
  if (!match || BigInt(match[1]) > MAX_HANDLE) {
    throw new UsageError(`malformed --window '${text}': a window identifier is <kind>:<handle>:<n>, the handle in decimal, such as 'window:132456:0'`);
  }
  return text;
}

function parseSeconds(text) {
  const seconds = /^\d*\.?\d+$/.test(text) ? Number(text) : NaN;
  if (!(seconds > 0 && Number.isFinite(seconds))) throw new UsageError(`invalid --seconds '${text}': a positive number is expected`);
  return seconds;
}

function readSettings(values, positionals) {
  if (positionals.length === 0) throw new UsageError('no output file given');
  if (positionals.length > 1) throw new UsageError(`one output file expected, got ${positionals.length}`);
  const targets = ['pid', 'window', 'name'].filter((option) => values[option] !== undefined);
  if (targets.length !== 1) throw new UsageError('give one of --pid, --window or --name');
  if (values.name === '') throw new UsageError('--name needs the name of an executable, such as \'firefox.exe\'');
  return {
    pid: values.pid === undefined ? undefined : parsePid(values.pid),
    window: values.window === undefined ? undefined : parseWindow(values.window),
    name: values.name,
    seconds: values.seconds === undefined ? undefined : parseSeconds(values.seconds),
    raw: Boolean(values.raw),
    output: positionals[0],
    simulate: Boolean(values.simulate),
  };
}

function loadNative(simulate) {
  if (!simulate) {
    try {
      // The capture module is the stream's own default.
      return { windows: require('../../index.js'), capture: undefined };
    } catch (error) {
      throw new Failure(error.message);
    }
  }
  let sim;
  try {
    sim = require(path.join(__dirname, '..', '..', 'sim'));
  } catch (error) {
    throw new Failure(`--simulate needs a source checkout with the simulator built (${error.message.split('\n')[0]})`);
  }
  sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
  return { windows: sim.addon, capture: sim.capture };
}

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

async function pidByName(settings, stderr) {
  const list = await audioProcesses(settings.simulate);
  const choice = chooseByName(list, settings.name);
  if (choice === null) {
    const names = [...new Set(list.map((entry) => entry.name).filter(Boolean))];
    const known = names.length > 0 ? `; those with audio: ${names.join(', ')}` : '; no process has audio now';
    throw new Failure(`no process named '${settings.name}' has audio${known} (see vrin-app-audio list)`);
  }
  stderr.write(`${describeChoice(choice, settings.name)}\n`);
  return choice.chosen.pid;
}

async function resolvePid(native, settings, stderr) {
  if (settings.pid !== undefined) return settings.pid;
  if (settings.name !== undefined) return pidByName(settings, stderr);
  const pid = native.windows.getProcessIdFromWindowId(settings.window);
  if (pid === 0) throw new Failure(`window '${settings.window}' belongs to no process`);
  return pid;
}

function hint(error) {
  if (error.code === 'ERR_ACTIVATION_FAILED' && process.platform === 'linux') {
    return ' (is a PulseAudio or PipeWire sound server running for this user?)';
  }
  return '';
}

// Ctrl-C during the start gives it up.
async function start(native, pid) {
  const controller = new AbortController();
  const onSignal = () => controller.abort();
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  try {
    return await openCaptureStream(pid, { native: native.capture, signal: controller.signal });
  } catch (error) {
    if (error.code === 'ABORT_ERR') throw new Failure('interrupted before the recording began', INTERRUPTED);
    throw new Failure(`cannot record process ${pid}: ${error.message}${hint(error)}`);
  } finally {
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
  }
}

function openOutput(settings, stdout, format) {
  if (settings.output === '-') return settings.raw ? stdout : createWavWriter(stdout, format);
  return settings.raw ? fs.createWriteStream(settings.output) : createWavWriter(settings.output, format);
}

function formatClock(ms) {
  const tenths = Math.floor(ms / 100);
  const minutes = Math.floor(tenths / 600);
  const seconds = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
  return `${String(minutes).padStart(2, '0')}:${seconds}`;
}

function formatDb(db) {
  return db === -Infinity ? ' -inf' : db.toFixed(1).padStart(5);
}

function meterBar(db) {
  const shown = Math.max(db, METER_FLOOR_DB);
  const filled = Math.round(((shown - METER_FLOOR_DB) / -METER_FLOOR_DB) * METER_WIDTH);
  return '#'.repeat(filled) + '-'.repeat(METER_WIDTH - filled);
}

// Live progress on a terminal, one line a second otherwise: elapsed time, bytes, peak level.
class Progress {
  constructor(out, channels) {
    this.out = out;
    this.tty = Boolean(out.isTTY);
    this.started = Date.now();
    this.bytes = 0;
    this.meter = new LevelMeter({ channels });
    this.timer = setInterval(() => this.show(), this.tty ? TTY_REFRESH_MS : LINE_EVERY_MS);
    this.timer.unref();
  }

  add(chunk) {
    this.bytes += chunk.length;
    this.meter.add(chunk);
  }

  show() {
    const [left, right = left] = this.meter.take().map((level) => level.peak);
    const elapsed = formatClock(Date.now() - this.started);
    if (this.tty) {
      this.out.write(`\r\x1b[K${elapsed}  ${this.bytes} bytes  L ${formatDb(left)} R ${formatDb(right)} dBFS  [${meterBar(Math.max(left, right))}]`);
    } else {
      this.out.write(`${elapsed}  ${this.bytes} bytes  peak L ${formatDb(left).trim()} R ${formatDb(right).trim()} dBFS\n`);
    }
  }

  finish() {
    clearInterval(this.timer);
    if (this.tty) this.out.write('\r\x1b[K');
  }
}

function frameBytesOf(format) {
  return (format.channels * format.bits) / 8;
}

function dataLimit(settings, format) {
  const frameBytes = frameBytesOf(format);
  // A WAV file's sizes are 32 bits; a stream's and bare PCM have no limit.
  let limit = settings.raw || settings.output === '-' ? Infinity : WAV_MAX_DATA_BYTES - (WAV_MAX_DATA_BYTES % frameBytes);
  if (settings.seconds !== undefined) {
    limit = Math.min(limit, Math.max(1, Math.round(settings.seconds * format.sampleRate)) * frameBytes);
  }
  return limit;
}

async function record(settings, stream, { stdout, stderr }) {
  const { format, pid } = stream;
  const label = settings.output === '-' ? 'standard output' : settings.output;
  const limit = dataLimit(settings, format);
  let dataBytes = 0;
  let interrupted = false;
  let targetEnded = false;
  stream.on('targetexit', () => (targetEnded = true));

  const onSignal = () => {
    // A second Ctrl-C leaves at once: the file is valid at every moment.
    if (interrupted) process.exit(INTERRUPTED);
    interrupted = true;
    stream.stop();
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  // Past the longest timer the data limit ends the recording first anyway.
  const deadlineMs = settings.seconds === undefined ? Infinity : settings.seconds * 1000 + GRACE_MS;
  const deadline = deadlineMs <= MAX_TIMER_MS ? setTimeout(() => stream.stop(), deadlineMs) : null;

  stderr.write(`recording process ${pid} into ${label}${settings.seconds === undefined ? '' : ` for ${settings.seconds} s`}; Ctrl-C stops\n`);
  const progress = new Progress(stderr, format.channels);
  const counter = new Transform({
    transform(chunk, _encoding, callback) {
      if (dataBytes >= limit) return callback();
      const part = dataBytes + chunk.length > limit ? chunk.subarray(0, limit - dataBytes) : chunk;
      dataBytes += part.length;
      progress.add(part);
      if (dataBytes >= limit) stream.stop();
      return callback(null, part);
    },
  });
  let outputClosed = false;
  try {
    await pipeline(stream, counter, openOutput(settings, stdout, format));
  } catch (error) {
    if (isCaptureError(error)) throw new Failure(`recording failed: ${error.message}`);
    // A reader that stops reading standard output ends the recording.
    if (settings.output === '-' && error.code === 'EPIPE') outputClosed = true;
    else throw new Failure(`cannot write '${label}': ${error.message}`);
  } finally {
    stream.destroy();
    progress.finish();
    clearTimeout(deadline);
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
  }
  const bytes = dataBytes + (settings.raw ? 0 : HEADER_BYTES);
  const why = [interrupted && 'stopped', targetEnded && `process ${pid} ended`, outputClosed && 'standard output was closed']
    .filter(Boolean).map((reason) => `${reason}; `).join('');
  stderr.write(`${why}wrote ${label}: ${(dataBytes / (format.sampleRate * frameBytesOf(format))).toFixed(2)} s of audio, ${bytes} bytes\n`);
}

async function run(values, positionals, io) {
  const settings = readSettings(values, positionals);
  if (settings.output === '-' && io.stdout.isTTY) {
    throw new Failure('standard output is a terminal: give a file name, or send "-" to a pipe or a file');
  }
  const native = loadNative(settings.simulate);
  const pid = await resolvePid(native, settings, io.stderr);
  const stream = await start(native, pid);
  await record(settings, stream, io);
  return 0;
}

module.exports = { name, description, usage, summary, options, examples, notes, run };
