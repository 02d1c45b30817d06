'use strict';
// The vrin-app-audio command: records one application's audio into a WAV file.
const fs = require('node:fs');
const path = require('node:path');
const { once } = require('node:events');
const { parseArgs } = require('node:util');
const { createCaptureStream } = require('./stream.js');
const { wavHeader } = require('./wav.js');
const { peaks, dbfs } = require('./level.js');

const NAME = 'vrin-app-audio';
const HEADER_BYTES = 44;
// The RIFF size field is 32 bits and counts 36 header bytes besides the data.
const MAX_DATA_BYTES = 0xffffffff - 36;
// With --seconds, how long past the duration to wait for audio that has not come.
const GRACE_MS = 1000;
const MAX_TIMER_MS = 0x7fffffff;
const TTY_REFRESH_MS = 100;
const LINE_EVERY_MS = 1000;
const METER_FLOOR_DB = -60;
const METER_WIDTH = 20;

const USAGE = `Usage: ${NAME} record (--pid <pid> | --window <identifier>) [--seconds <n>] <out.wav>

Records the audio that one application plays into a WAV file (48 kHz, stereo, 16-bit).

Options:
  --pid <pid>            the process to record
  --window <identifier>  record the process that owns this window; the identifier's
                         second colon-separated field is the window handle, in decimal
  --seconds <n>          stop after n seconds of audio (default: at Ctrl-C)
  -h, --help             show this help
  -v, --version          show the version

Progress goes to stderr. Ctrl-C stops the recording and leaves a complete WAV file.
Exit status: 0 when the file is written, 1 when recording fails, 2 for a wrong command line.`;

class UsageError extends Error {}
class Failure extends Error {}

const OPTIONS = {
  pid: { type: 'string' },
  window: { type: 'string' },
  seconds: { type: 'string' },
  help: { type: 'boolean', short: 'h' },
  version: { type: 'boolean', short: 'v' },
  // Runs on the simulated engine with a tone, for this project's own tests; not for users.
  simulate: { type: 'boolean' },
};

function parseCommandLine(argv) {
  let parsed;
  try {
    parsed = parseArgs({ args: argv, options: OPTIONS, allowPositionals: true, strict: true });
  } catch (error) {
    throw new UsageError(error.message);
  }
  const { values, positionals } = parsed;
  if (values.help || values.version) return values;
  const [command, ...rest] = positionals;
  if (command === undefined) throw new UsageError('no command given');
  if (command !== 'record') throw new UsageError(`unknown command '${command}'`);
  if (rest.length === 0) throw new UsageError('no output file given');
  if (rest.length > 1) throw new UsageError(`one output file expected, got ${rest.length}`);
  if ((values.pid === undefined) === (values.window === undefined)) {
    throw new UsageError('give either --pid or --window');
  }
  return {
    pid: values.pid === undefined ? undefined : parsePid(values.pid),
    window: values.window,
    seconds: values.seconds === undefined ? undefined : parseSeconds(values.seconds),
    output: rest[0],
    simulate: Boolean(values.simulate),
  };
}

function parsePid(text) {
  const pid = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!(pid >= 1 && pid <= 0xffffffff)) throw new UsageError(`invalid --pid '${text}': a process id is a positive integer`);
  return pid;
}

function parseSeconds(text) {
  const seconds = /^\d*\.?\d+$/.test(text) ? Number(text) : NaN;
  if (!(seconds > 0 && Number.isFinite(seconds))) throw new UsageError(`invalid --seconds '${text}': a positive number is expected`);
  return seconds;
}

function loadNative(simulate) {
  if (!simulate) return require('../index.js');
  let sim;
  try {
    sim = require(path.join(__dirname, '..', 'sim'));
  } catch (error) {
    throw new Failure(`--simulate needs a source checkout with the simulator built (${error.message.split('\n')[0]})`);
  }
  sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
  return sim.addon;
}

function resolvePid(native, options) {
  if (options.pid !== undefined) return options.pid;
  const pid = native.getProcessIdFromWindowId(options.window);
  if (pid === 0) throw new Failure(`window '${options.window}' belongs to no process`);
  return pid;
}

async function startStream(native, pid) {
  const stream = createCaptureStream(pid, { native });
  if (stream.format === null) {
    const [error] = await once(stream, 'error');
    throw new Failure(`cannot record process ${pid}: ${error.message}`);
  }
  return stream;
}

function formatClock(ms) {
  const tenths = Math.floor(ms / 100);
  const minutes = Math.floor(tenths / 600);
  const seconds = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
  return `${String(minutes).padStart(2, '0')}:${seconds}`;
}

function formatDb(fraction) {
  const db = dbfs(fraction);
  return db === -Infinity ? ' -inf' : db.toFixed(1).padStart(5);
}

function meterBar(fraction) {
  const db = Math.max(dbfs(fraction), METER_FLOOR_DB);
  const filled = Math.round(((db - METER_FLOOR_DB) / -METER_FLOOR_DB) * METER_WIDTH);
  return '#'.repeat(filled) + '-'.repeat(METER_WIDTH - filled);
}

// Live progress on a terminal, one line a second otherwise: elapsed time, bytes, peak level.
class Progress {
  constructor(out, channels) {
    this.out = out;
    this.tty = Boolean(out.isTTY);
    this.channels = channels;
    this.started = Date.now();
    this.bytes = 0;
    this.levels = new Array(channels).fill(0);
    this.timer = setInterval(() => this.show(), this.tty ? TTY_REFRESH_MS : LINE_EVERY_MS);
    this.timer.unref();
  }

  add(chunk) {
    this.bytes += chunk.length;
    peaks(chunk, this.channels, this.levels);
  }

  show() {
    const [left, right = left] = this.levels;
    const elapsed = formatClock(Date.now() - this.started);
    if (this.tty) {
      const peak = Math.max(left, right);
      this.out.write(`\r\x1b[K${elapsed}  ${this.bytes} bytes  L ${formatDb(left)} R ${formatDb(right)} dBFS  [${meterBar(peak)}]`);
    } else {
      this.out.write(`${elapsed}  ${this.bytes} bytes  peak L ${formatDb(left).trim()} R ${formatDb(right).trim()} dBFS\n`);
    }
    this.levels.fill(0);
  }

  finish() {
    clearInterval(this.timer);
    if (this.tty) this.out.write('\r\x1b[K');
  }
}

async function record(options, err) {
  const native = loadNative(options.simulate);
  const pid = resolvePid(native, options);
  const stream = await startStream(native, pid);
  const { format } = stream;
  const frameBytes = (format.channels * format.bits) / 8;
  const byteRate = format.sampleRate * frameBytes;
  let limit = MAX_DATA_BYTES - (MAX_DATA_BYTES % frameBytes);
  if (options.seconds !== undefined) {
    limit = Math.min(limit, Math.max(1, Math.round(options.seconds * format.sampleRate)) * frameBytes);
  }

  let file;
  try {
    file = fs.openSync(options.output, 'w');
  } catch (error) {
    stream.destroy();
    throw new Failure(`cannot write '${options.output}': ${error.message}`);
  }

  let dataBytes = 0;
  const patchHeader = () => fs.writeSync(file, wavHeader(format, dataBytes), 0, HEADER_BYTES, 0);
  let interrupted = false;
  const onSignal = () => {
    if (interrupted) {
      // A second Ctrl-C: leave at once, with what is written so far described by the header.
      patchHeader();
      process.exit(130);
    }
    interrupted = true;
    stream.stop();
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  // Past the longest timer the data limit ends the recording first anyway.
  const deadlineMs = options.seconds === undefined ? Infinity : options.seconds * 1000 + GRACE_MS;
  const deadline = deadlineMs <= MAX_TIMER_MS ? setTimeout(() => stream.stop(), deadlineMs) : null;

  err.write(`recording process ${pid} into ${options.output}${options.seconds === undefined ? '' : ` for ${options.seconds} s`}; Ctrl-C stops\n`);
  const progress = new Progress(err, format.channels);
  try {
    fs.writeSync(file, wavHeader(format, 0));
    for await (let chunk of stream) {
      if (dataBytes + chunk.length > limit) chunk = chunk.subarray(0, limit - dataBytes);
      fs.writeSync(file, chunk);
      dataBytes += chunk.length;
      progress.add(chunk);
      if (dataBytes >= limit) break;
    }
    patchHeader();
  } catch (error) {
    throw new Failure(`${error.syscall ? `cannot write '${options.output}'` : 'recording failed'}: ${error.message}`);
  } finally {
    stream.destroy();
    progress.finish();
    clearTimeout(deadline);
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
    fs.closeSync(file);
  }
  const seconds = (dataBytes / byteRate).toFixed(2);
  err.write(`${interrupted ? 'stopped; ' : ''}wrote ${options.output}: ${seconds} s of audio, ${HEADER_BYTES + dataBytes} bytes\n`);
}

/**
 * Runs the command with the given arguments; answers the exit status.
 * @param {string[]} argv
 * @param {{ stdout?: NodeJS.WritableStream, stderr?: NodeJS.WritableStream }} [io]
 */
async function main(argv, { stdout = process.stdout, stderr = process.stderr } = {}) {
  try {
    const options = parseCommandLine(argv);
    if (options.help) {
      stdout.write(`${USAGE}\n`);
      return 0;
    }
    if (options.version) {
      stdout.write(`${require('../package.json').version}\n`);
      return 0;
    }
    await record(options, stderr);
    return 0;
  } catch (error) {
    if (error instanceof UsageError) {
      stderr.write(`${NAME}: ${error.message} (see ${NAME} --help)\n`);
      return 2;
    }
    stderr.write(`${NAME}: ${error.message}\n`);
    return 1;
  }
}

module.exports = { main };
