'use strict';
// The options of `record`: each with its help, and how its text becomes a setting. A new
// option is one entry here, and its use where the setting is used.
const { formatLimits } = require('../internal/capture-module.js');
const { UsageError } = require('./errors.js');
const { EXECUTABLE, WINDOW } = require('./examples.js');

const MAX_PID = 0xffffffff;
const MAX_HANDLE = 0xffffffffffffffffn;

function invalid(option, text, why) {
  return new UsageError(`invalid --${option} '${text}': ${why}`);
}

function parsePid(text) {
  const pid = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!(pid >= 1 && pid <= MAX_PID)) throw invalid('pid', text, `a process id is a whole number from 1 to ${MAX_PID}`);
  return pid;
}

// What getProcessIdFromWindowId reads: a first field, then the handle in decimal.
const WINDOW_ID = /^[^:]*:(\d+)(?::|$)/;

// A window as getProcessIdFromWindowId takes it, from the forms tools print: Electron's
// "window:<handle>:0", or the handle alone, in hex (xwininfo, xprop) or in decimal (xdotool).
function parseWindow(text) {
  const handle = /^0x[0-9a-f]+$/i.test(text) || /^\d+$/.test(text) ? BigInt(text) : null;
  const fromId = WINDOW_ID.exec(text);
  const value = handle !== null ? handle : fromId && BigInt(fromId[1]);
  if (value === null || value > MAX_HANDLE) {
    throw new UsageError(`malformed --window '${text}': a window is an X window id, in hex or decimal ` +
      '(such as 0x3a00007 from xwininfo, or 60817415 from xdotool), or an identifier <kind>:<handle>:<n> ' +
      'with the handle in decimal (such as window:132456:0 from Electron)');
  }
  return { text, identifier: handle === null ? text : `window:${handle}:0` };
}

function parseName(text) {
  if (text === '') throw new UsageError(`--name needs the name of an executable, such as '${EXECUTABLE}'`);
  return text;
}

function parseSeconds(text) {
  const seconds = /^\d*\.?\d+$/.test(text) ? Number(text) : NaN;
  if (!(seconds > 0 && Number.isFinite(seconds))) {
    throw invalid('seconds', text, 'a duration is a positive number of seconds, such as 10 or 0.5');
  }
  return seconds;
}

function parseRate(text) {
  const { minSampleRate, maxSampleRate } = formatLimits();
  const rate = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!(rate >= minSampleRate && rate <= maxSampleRate)) {
    throw invalid('rate', text, `a sample rate is a whole number of hertz from ${minSampleRate} to ${maxSampleRate}`);
  }
  return rate;
}

function parseChannels(text) {
  if (text !== '1' && text !== '2') throw invalid('channels', text, 'give 1 (mono) or 2 (stereo)');
  return Number(text);
}

// The options that choose an application; each takes the next output, in order.
const TARGET_OPTIONS = ['pid', 'window', 'name'];

const options = {
  pid: {
    type: 'string',
    multiple: true,
    value: 'pid',
    help: ['the process to record, with its child processes'],
    example: '--pid 1234',
    parse: parsePid,
  },
  window: {
    type: 'string',
    multiple: true,
    value: 'id',
    help: ['record the process that owns this window: an X window id, in hex',
      '(xwininfo, xprop) or decimal (xdotool), or an identifier whose second',
      'colon-separated field is the window handle, in decimal (Electron\'s',
      'desktopCapturer source ids have this form)'],
    example: `--window ${WINDOW}`,
    parse: parseWindow,
  },
  name: {
    type: 'string',
    multiple: true,
    value: 'executable',
    help: ['record the process of this executable that plays (as "list" names it;',
      'on Windows the case and ".exe" may be left out); of several, the loudest'],
    example: `--name ${EXECUTABLE}`,
    parse: parseName,
  },
  exclude: {
    type: 'boolean',
    help: ['record everything the computer plays except the chosen application', '(and its child processes)'],
    example: '--exclude --pid 1234 rest.wav',
  },
  seconds: {
    type: 'string',
    value: 'n',
    help: ['stop after n seconds of audio (default: at Ctrl-C, or when the', 'process ends)'],
    example: '--seconds 10',
    parse: parseSeconds,
  },
  rate: {
    type: 'string',
    value: 'hz',
    // Read when the help is shown: the capture module says the range.
    get help() {
      const { minSampleRate, maxSampleRate } = formatLimits();
      return [`the sample rate, ${minSampleRate} to ${maxSampleRate} (default 48000)`];
    },
    example: '--rate 44100',
    parse: parseRate,
  },
  channels: {
    type: 'string',
    value: '1|2',
    help: ['1 for mono, 2 for stereo (default 2)'],
    example: '--channels 1',
    parse: parseChannels,
  },
  float: {
    type: 'boolean',
    help: ['32-bit float samples instead of signed 16-bit'],
    example: '--float',
  },
  follow: {
    type: 'boolean',
    help: ['with --name: when the process ends, go on with the next one of that',
      'name that plays (also one that starts after the recording), silence in',
      'between, so the recording keeps the wall clock'],
    example: `--name ${EXECUTABLE} --follow out.wav`,
  },
  raw: {
    type: 'boolean',
    help: ['write bare samples (interleaved, little-endian) instead of WAV'],
    example: '--raw out.pcm',
  },
};

// --follow follows names: a pid or a window is one process, which does not come back.
function checkFollow(recordings, values) {
  if (!values.follow) return;
  const other = recordings.find((recording) => recording.kind !== 'name');
  if (other) throw new UsageError(`--follow follows applications given by --name, not --${other.kind}`);
  if (values.exclude) throw new UsageError('--follow records the application it follows, so it cannot be used with --exclude');
}

function pairTargets(order) {
  const targets = [];
  const outputs = [];
  for (const entry of order) {
    if (entry.name === undefined) outputs.push(entry.value);
    else if (TARGET_OPTIONS.includes(entry.name)) targets.push({ kind: entry.name, value: options[entry.name].parse(entry.value) });
  }
  if (targets.length === 0) throw new UsageError('give the application to record with --pid, --window or --name');
  if (outputs.length === 0) throw new UsageError('no output file given');
  if (targets.length !== outputs.length) {
    throw new UsageError(`${targets.length} application(s) given but ${outputs.length} output(s): ` +
      'each --pid, --window or --name takes one output, in order');
  }
  checkDistinct(outputs);
  return targets.map((target, at) => ({ ...target, output: outputs[at] }));
}

function checkDistinct(outputs) {
  const seen = new Set();
  for (const output of outputs) {
    if (seen.has(output)) {
      throw new UsageError(output === '-' ? 'standard output ("-") can take one recording only'
        : `'${output}' is given as the output of two recordings`);
    }
    seen.add(output);
  }
}

const parsed = (values, option) => (values[option] === undefined ? undefined : options[option].parse(values[option]));

/**
 * The settings of a `record` command line: its recordings `[{ kind, value, output }]`, whether
 * their names are followed across restarts, and how to record.
 */
function readSettings(values, order) {
  const recordings = pairTargets(order);
  checkFollow(recordings, values);
  return {
    recordings,
    follow: Boolean(values.follow),
    mode: values.exclude ? 'exclude' : undefined,
    seconds: parsed(values, 'seconds'),
    sampleRate: parsed(values, 'rate'),
    channels: parsed(values, 'channels'),
    sampleFormat: values.float ? 'f32' : undefined,
    raw: Boolean(values.raw),
  };
}

module.exports = { options, readSettings };
