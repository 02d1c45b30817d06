'use strict';
// Recording running captures into their outputs until each ends: by its duration, Ctrl-C, the
// end of its process, or a reader that closes standard output.
const { Transform } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { isCaptureError } = require('../errors.js');
const { Failure } = require('./errors.js');
const { createMeter } = require('./meter.js');
const { STDOUT, labelOf, openOutput } = require('./output.js');
const { onInterrupt } = require('./signals.js');
const { INTERRUPTED } = require('./start.js');

// With --seconds, how long past the duration to wait for audio that has not come.
const GRACE_MS = 1000;
const MAX_TIMER_MS = 0x7fffffff;

const frameBytesOf = (format) => (format.channels * format.bits) / 8;

// A WAV file's sizes are 32 bits: the most whole frames its header can describe. The duration
// is the stream's own (its `seconds`).
function dataLimit(format, maxDataBytes) {
  const frameBytes = frameBytesOf(format);
  return maxDataBytes === Infinity ? Infinity : maxDataBytes - (maxDataBytes % frameBytes);
}

// Passes the samples on up to `limit` bytes, then stops the capture.
function limiter(stream, limit, onChunk) {
  let dataBytes = 0;
  const transform = new Transform({
    transform(chunk, _encoding, callback) {
      if (dataBytes >= limit) return callback();
      const part = dataBytes + chunk.length > limit ? chunk.subarray(0, limit - dataBytes) : chunk;
      dataBytes += part.length;
      onChunk(part);
      if (dataBytes >= limit) stream.stop();
      return callback(null, part);
    },
  });
  return { transform, dataBytes: () => dataBytes };
}

// A followed name's runs, as they come: the process that ended, and the one that follows it.
function noteRuns(stream, meter) {
  const at = (frame) => `${(frame / stream.format.sampleRate).toFixed(2)} s`;
  const name = stream.followedName;
  stream.on('targetexit', (pid) => meter.note(`'${name}': process ${pid} ended; waiting for the next`));
  stream.on('target', ({ pid, frame }) => meter.note(`'${name}': recording process ${pid} from ${at(frame)}`));
}

/** Records `stream` into `output`; answers the line that says what was written. */
async function recordInto(stream, output, { settings, io, meter, index, state }) {
  const { format, pid } = stream;
  const label = labelOf(output);
  let targetEnded = false;
  if (stream.followedName === undefined) stream.on('targetexit', () => (targetEnded = true));
  else noteRuns(stream, meter);
  let outputClosed = false;
  let sink;
  let counter;
  try {
    sink = openOutput(output, settings.raw, io.stdout, format);
    counter = limiter(stream, dataLimit(format, sink.maxDataBytes), (chunk) => meter.add(index, chunk));
    await pipeline(stream, counter.transform, sink.writable);
  } catch (error) {
    if (isCaptureError(error) && error.code !== 'ERR_WAV_TOO_LARGE') throw new Failure(`recording ${recorded(stream)} failed: ${error.message}`);
    // A reader that stops reading standard output ends the recording.
    if (output === STDOUT && error.code === 'EPIPE') outputClosed = true;
    else throw new Failure(`cannot write '${label}': ${error.message}`);
  } finally {
    stream.destroy();
  }
  const dataBytes = counter.dataBytes();
  const why = [state.interrupted && 'stopped', targetEnded && `process ${pid} ended`, outputClosed && 'standard output was closed']
    .filter(Boolean).map((reason) => `${reason}; `).join('');
  const seconds = (dataBytes / (format.sampleRate * frameBytesOf(format))).toFixed(2);
  return `${why}wrote ${label}: ${seconds} s of audio, ${dataBytes + sink.headerBytes} bytes`;
}

// What a stream records, for its messages: its process, or the name it follows.
function recorded(stream) {
  if (stream.followedName === undefined) return `process ${stream.pid}`;
  const now = stream.pid === null ? 'none plays yet: waiting for one' : `now process ${stream.pid}`;
  return `'${stream.followedName}' across restarts (${now})`;
}

function announce(streams, recordings, settings, stderr) {
  const duration = settings.seconds === undefined ? '' : ` for ${settings.seconds} s`;
  const what = settings.mode === 'exclude' ? 'everything but ' : '';
  const lines = streams.map((stream, at) => `recording ${what}${recorded(stream)} into ${labelOf(recordings[at].output)}${duration}`);
  stderr.write(`${lines.join('\n')}; Ctrl-C stops\n`);
}

/**
 * Records each stream into its recording's output, all at once; reports each, and fails with
 * the last failure once all have ended.
 */
async function recordAll(streams, recordings, settings, io) {
  const state = { interrupted: false };
  const stopListening = onInterrupt(() => {
    // A second Ctrl-C leaves at once: the files are valid at every moment.
    if (state.interrupted) process.exit(INTERRUPTED);
    state.interrupted = true;
    for (const stream of streams) stream.stop();
  });
  // An application that gives no audio at all gets no frames to count: the deadline ends it.
  // Past the longest timer the stream's duration ends the recording first anyway.
  const deadlineMs = settings.seconds === undefined ? Infinity : settings.seconds * 1000 + GRACE_MS;
  const deadline = deadlineMs <= MAX_TIMER_MS ? setTimeout(() => streams.forEach((s) => s.stop()), deadlineMs) : null;
  announce(streams, recordings, settings, io.stderr);
  const meter = createMeter(io.stderr, streams);
  let results;
  try {
    results = await Promise.allSettled(streams.map((stream, index) =>
      recordInto(stream, recordings[index].output, { settings, io, meter, index, state })));
  } finally {
    meter.finish();
    clearTimeout(deadline);
    stopListening();
  }
  const failures = [];
  for (const result of results) {
    if (result.status === 'fulfilled') io.stderr.write(`${result.value}\n`);
    else failures.push(result.reason);
  }
  const last = failures.pop();
  for (const failure of failures) io.stderr.write(`vrin-app-audio: ${failure.message}\n`);
  if (last) throw last;
}

module.exports = { recordAll };
