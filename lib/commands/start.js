'use strict';
// Starting the captures of a command, all at once: one that fails gives the others up.
const { openCaptureStream } = require('../stream.js');
const { Failure } = require('./errors.js');
const { REFRESH_MS, showsMeter } = require('./meter.js');
const { captureOf } = require('./modules.js');
const { onInterrupt } = require('./signals.js');
const { describeTarget } = require('./targets.js');

const INTERRUPTED = 130;
const NO_SERVER_CODES = new Set(['ERR_ACTIVATION_FAILED', 'ERR_NO_SOUND_SERVER']);

function hint(error) {
  if (NO_SERVER_CODES.has(error.code) && process.platform === 'linux') {
    return ' (is a PulseAudio or PipeWire sound server running for this user?)';
  }
  return '';
}

// The engine call that failed and its result, where the message does not say them already.
function stepOf(error) {
  if (typeof error.step !== 'string' || error.message.includes(error.step)) return '';
  const result = typeof error.hresult === 'number' ? `: 0x${error.hresult.toString(16).padStart(8, '0')}` : '';
  return ` (${error.step}${result})`;
}

function startFailure(error, target) {
  return new Failure(`cannot record ${describeTarget(target)}: ${error.message}${stepOf(error)}${hint(error)}`);
}

// A file takes its audio in batches, which costs less than a live reader's 20 ms; a meter on a
// terminal is drawn as often as it refreshes; standard output may feed a player, which wants it
// sooner.
const FILE_BATCH_MS = 1000;
const STREAM_BATCH_MS = 50;

function batchMs(settings, io) {
  if (settings.recordings.some((recording) => recording.output === '-')) return STREAM_BATCH_MS;
  return showsMeter(io.stderr) ? REFRESH_MS : FILE_BATCH_MS;
}

// What the capture is asked for: only what the command line gives, the rest the stream's own.
function captureOptions(settings, io) {
  const given = { mode: settings.mode, sampleRate: settings.sampleRate, channels: settings.channels,
    sampleFormat: settings.sampleFormat, seconds: settings.seconds };
  return {
    intervalMs: batchMs(settings, io),
    ...Object.fromEntries(Object.entries(given).filter(([, value]) => value !== undefined)),
  };
}

/** The capture streams of `targets` (pids, or names followed), in their order; Ctrl-C meanwhile gives them all up. */
async function startCaptures(targets, settings, io) {
  const controller = new AbortController();
  let interrupted = false;
  let failure = null;
  const stopListening = onInterrupt(() => {
    interrupted = true;
    controller.abort();
  });
  const native = captureOf(io);
  const options = { ...(native && { native }), ...(io.sessions && { sessions: io.sessions }), signal: controller.signal,
    ...captureOptions(settings, io) };
  const starts = targets.map((target) => openCaptureStream(target, options).catch((error) => {
    // The first failure is the one to tell; the others are given up for it.
    if (failure === null && error.code !== 'ABORT_ERR') failure = startFailure(error, target);
    controller.abort();
    return null;
  }));
  try {
    const streams = await Promise.all(starts);
    if (interrupted || failure !== null) {
      for (const stream of streams) if (stream !== null) stream.destroy();
      throw interrupted ? new Failure('interrupted before the recording began', INTERRUPTED) : failure;
    }
    return streams;
  } finally {
    stopListening();
  }
}

module.exports = { startCaptures, startFailure, INTERRUPTED };
