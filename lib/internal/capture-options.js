'use strict';
// The options of a capture stream, checked in one place: each has its range, and a name that
// is none of them is refused rather than ignored.
const { invalidArgument } = require('./errors.js');
const { DEFAULT_FORMAT, SAMPLE_FORMATS } = require('./pcm-format.js');

const DEFAULT_INTERVAL_MS = 20;
const MIN_SAMPLE_RATE = 8000;
const MAX_SAMPLE_RATE = 192000;
const FOUR_FUNCTIONS = ['startCapture', 'readSamples', 'stopCapture'];

const invalid = (name, value, expected) => invalidArgument('ERR_INVALID_OPTION', name, value, expected);

const CHECKS = {
  intervalMs: (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0) || 'a positive number of milliseconds',
  highWaterMark: (value) => (Number.isInteger(value) && value >= 0) || 'a whole number of bytes',
  signal: (value) => value instanceof AbortSignal || 'an AbortSignal',
  endOnTargetExit: (value) => typeof value === 'boolean' || 'a boolean',
  native: (value) =>
    Boolean(value && (typeof value.Capture === 'function' || FOUR_FUNCTIONS.every((name) => typeof value[name] === 'function'))) ||
    'a capture module, or a module with startCapture, readSamples and stopCapture',
  mode: (value) => value === 'include' || value === 'exclude' || "'include' or 'exclude'",
  sampleRate: (value) =>
    (Number.isInteger(value) && value >= MIN_SAMPLE_RATE && value <= MAX_SAMPLE_RATE) ||
    `a whole number of frames per second from ${MIN_SAMPLE_RATE} to ${MAX_SAMPLE_RATE}`,
  channels: (value) => value === 1 || value === 2 || '1 or 2',
  sampleFormat: (value) => SAMPLE_FORMATS.includes(value) || SAMPLE_FORMATS.map((name) => `'${name}'`).join(' or '),
  seconds: (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0) || 'a positive number of seconds',
};

const DEFAULTS = {
  intervalMs: DEFAULT_INTERVAL_MS,
  endOnTargetExit: true,
  mode: 'include',
  sampleRate: DEFAULT_FORMAT.sampleRate,
  channels: DEFAULT_FORMAT.channels,
  sampleFormat: DEFAULT_FORMAT.sampleFormat,
};

// What only a capture object can do: the module's one capture has its fixed format and mode.
const OBJECT_ONLY = ['mode', 'sampleRate', 'channels', 'sampleFormat'];

/**
 * The options with their defaults, or a RangeError ERR_INVALID_OPTION.
 * @param {object} options
 */
function checkCaptureOptions(options) {
  if (options === null || typeof options !== 'object') throw invalid('options', options, 'an object');
  const settings = { ...DEFAULTS };
  for (const [name, value] of Object.entries(options)) {
    if (!Object.hasOwn(CHECKS, name)) {
      const error = invalid(name, value, `one of the options (${Object.keys(CHECKS).join(', ')})`);
      error.message = `unknown option '${name}': the options are ${Object.keys(CHECKS).join(', ')}`;
      throw error;
    }
    if (value === undefined) continue;
    const verdict = CHECKS[name](value);
    if (verdict !== true) throw invalid(name, value, verdict);
    settings[name] = value;
  }
  return settings;
}

/** Refuses what the module's one capture cannot do (another format or mode). */
function requireFixedFormat(settings, where) {
  for (const name of OBJECT_ONLY) {
    if (settings[name] !== DEFAULTS[name]) {
      throw invalid(name, settings[name], `${DEFAULTS[name]} ${where}`);
    }
  }
}

module.exports = { checkCaptureOptions, requireFixedFormat };
