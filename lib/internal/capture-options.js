'use strict';
// The options of a capture stream, checked in one place: each has its range, and a name that
// is none of them is refused rather than ignored.
const { formatLimits } = require('./capture-module.js');
const { invalidArgument } = require('./errors.js');
const { DEFAULT_FORMAT, SAMPLE_FORMATS } = require('./pcm-format.js');

const DEFAULT_INTERVAL_MS = 20;
// The four functions keep the newest 2 s between two reads: polled at most once a second, a
// stream of them loses nothing to a timer that comes late.
const POLLED_MAX_INTERVAL_MS = 1000;
const FOUR_FUNCTIONS = ['startCapture', 'readSamples', 'stopCapture'];
// A fixed block is at most this long: the stream holds one while it fills.
const MAX_BLOCK_SECONDS = 10;
// With fixed blocks and no interval given, the stream gathers a block's time, within these.
const MAX_BLOCK_INTERVAL_MS = 1000;

const invalid = (name, value, expected) => invalidArgument('ERR_INVALID_OPTION', name, value, expected);

const CHECKS = {
  intervalMs: (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0) || 'a positive number of milliseconds',
  highWaterMark: (value) => (Number.isInteger(value) && value >= 0) || 'a whole number of bytes (of chunks with objectMode)',
  signal: (value) => value instanceof AbortSignal || 'an AbortSignal',
  endOnTargetExit: (value) => typeof value === 'boolean' || 'a boolean',
  native: (value) =>
    Boolean(value && (typeof value.Capture === 'function' || FOUR_FUNCTIONS.every((name) => typeof value[name] === 'function'))) ||
    'a capture module, or a module with startCapture, readSamples and stopCapture',
  mode: (value) => value === 'include' || value === 'exclude' || "'include' or 'exclude'",
  sampleRate: (value, limits) => {
    const { minSampleRate, maxSampleRate } = limits();
    return (Number.isInteger(value) && value >= minSampleRate && value <= maxSampleRate) ||
      `a whole number of frames per second from ${minSampleRate} to ${maxSampleRate}`;
  },
  channels: (value, limits) => {
    const counts = Array.from({ length: limits().maxChannels }, (_, index) => index + 1);
    return counts.includes(value) || counts.join(' or ');
  },
  sampleFormat: (value) => SAMPLE_FORMATS.includes(value) || SAMPLE_FORMATS.map((name) => `'${name}'`).join(' or '),
  seconds: (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0) || 'a positive number of seconds',
  objectMode: (value) => typeof value === 'boolean' || 'a boolean',
  // Its upper bound depends on the rate: checked with it, below.
  framesPerChunk: (value) => (Number.isInteger(value) && value >= 1) || 'a whole number of frames from 1',
  sessions: (value) => Boolean(value && typeof value.listAudioProcesses === 'function') ||
    'a session-listing module, with listAudioProcesses',
};

const DEFAULTS = {
  intervalMs: DEFAULT_INTERVAL_MS,
  endOnTargetExit: true,
  objectMode: false,
  mode: 'include',
  sampleRate: DEFAULT_FORMAT.sampleRate,
  channels: DEFAULT_FORMAT.channels,
  sampleFormat: DEFAULT_FORMAT.sampleFormat,
};

// What only a capture object can do: the module's one capture has its fixed format and mode.
const OBJECT_ONLY = ['mode', 'sampleRate', 'channels', 'sampleFormat'];

/**
 * The options with their defaults, or a RangeError ERR_INVALID_OPTION. Only the caller's own
 * properties are options: the settings inherit nothing, so a name that Object.prototype was
 * given is no option either.
 * @param {object} options
 */
function checkCaptureOptions(options) {
  if (options === null || typeof options !== 'object') throw invalid('options', options, 'an object');
  const settings = Object.assign(Object.create(null), DEFAULTS);
  // The formats that the capture module to be used takes, asked only of an option that needs them.
  const limits = () => formatLimits(Object.hasOwn(options, 'native') ? options.native : undefined);
  for (const [name, value] of Object.entries(options)) {
    if (!Object.hasOwn(CHECKS, name)) {
      const error = invalid(name, value, `one of the options (${Object.keys(CHECKS).join(', ')})`);
      error.message = `unknown option '${name}': the options are ${Object.keys(CHECKS).join(', ')}`;
      throw error;
    }
    if (value === undefined) continue;
    const verdict = CHECKS[name](value, limits);
    if (verdict !== true) throw invalid(name, value, verdict);
    settings[name] = value;
  }
  checkSeconds(settings);
  checkBlock(settings, Object.hasOwn(options, 'intervalMs') && options.intervalMs !== undefined);
  return settings;
}

// A block of at most 10 s; without an interval of its own the stream gathers one block's time
// (20 ms to 1 s), which costs less and delays nothing: a block is out once its last frame is.
function checkBlock(settings, intervalGiven) {
  const { framesPerChunk, sampleRate } = settings;
  if (framesPerChunk === undefined) return;
  const most = MAX_BLOCK_SECONDS * sampleRate;
  if (framesPerChunk > most) {
    throw invalid('framesPerChunk', framesPerChunk, `a whole number of frames from 1 to ${most} (${MAX_BLOCK_SECONDS} s at ${sampleRate} Hz)`);
  }
  if (intervalGiven) return;
  const blockMs = (framesPerChunk / sampleRate) * 1000;
  settings.intervalMs = Math.min(Math.max(blockMs, DEFAULT_INTERVAL_MS), MAX_BLOCK_INTERVAL_MS);
}

/**
 * Refuses what a target followed by name cannot do: a stream that would end or go wrong at the
 * first restart, or one whose every run would block the calling thread.
 */
function checkFollowing(settings) {
  if (settings.mode !== 'include') {
    throw invalid('mode', settings.mode, "'include' for a target followed by name: between its runs nothing would be left out");
  }
  if (settings.endOnTargetExit !== true) {
    throw invalid('endOnTargetExit', settings.endOnTargetExit, 'true or left out for a target followed by name, whose every run ends with its process');
  }
  if (settings.native && typeof settings.native.Capture !== 'function') {
    throw invalid('native', settings.native, 'a capture module for a target followed by name, which starts a capture at each run');
  }
}

// `seconds` that round to no frame at the rate would never end and never deliver.
function checkSeconds({ seconds, sampleRate }) {
  if (seconds === undefined || Math.round(seconds * sampleRate) >= 1) return;
  throw invalid('seconds', seconds, `at least one frame's time, ${(1 / sampleRate).toPrecision(3)} s at ${sampleRate} Hz`);
}

/** Refuses an interval longer than the capture keeps audio for, which would deliver nothing in time. */
function checkInterval({ intervalMs }, maxMs, where) {
  if (intervalMs <= maxMs) return;
  throw invalid('intervalMs', intervalMs, `a positive number of milliseconds up to ${maxMs} ${where}`);
}

/** Refuses what the module's one capture cannot do (another format or mode, a longer interval). */
function requireFixedFormat(settings, where) {
  for (const name of OBJECT_ONLY) {
    if (settings[name] !== DEFAULTS[name]) {
      throw invalid(name, settings[name], `${DEFAULTS[name]} ${where}`);
    }
  }
  checkInterval(settings, POLLED_MAX_INTERVAL_MS, where);
}

module.exports = { checkCaptureOptions, checkInterval, checkFollowing, requireFixedFormat };
