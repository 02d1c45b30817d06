'use strict';
// Captures through the library's stream API (openCaptureStream) on the real engine, and parec
// beside them, both on performance.now()'s clock, which the stream's startTime is on.
const { spawn } = require('node:child_process');
const { openCaptureStream } = require('../../../lib/stream.js');

function samplesOf(bytes, sampleFormat) {
  const copy = Buffer.from(bytes);
  return sampleFormat === 'f32'
    ? new Float32Array(copy.buffer, copy.byteOffset, copy.length / 4)
    : new Int16Array(copy.buffer, copy.byteOffset, copy.length / 2);
}

// A running capture until stop(): its format, samples, startTime, when it was stopped and,
// when the capture was lost, the error its stream ended with.
async function startCapture({ pid, ...options }) {
  const stream = await openCaptureStream(pid, { ...options, endOnTargetExit: false });
  const { format } = stream;
  const chunks = [];
  let failure = null;
  stream.on('data', (chunk) => chunks.push(chunk));
  const finished = new Promise((resolve) => {
    stream.once('end', resolve);
    stream.once('close', resolve);
    stream.once('error', (error) => {
      failure = error;
      resolve();
    });
  });
  return {
    format,
    lost: () => failure !== null,
    async stop() {
      const stoppedAt = performance.now();
      stream.stop();
      await finished;
      return { format, origin: stream.startTime, stoppedAt, failure, samples: samplesOf(Buffer.concat(chunks), format.sampleFormat) };
    },
  };
}

async function captureFor(options, ms) {
  const running = await startCapture(options);
  await new Promise((resolve) => setTimeout(resolve, ms));
  return running.stop();
}

// A recorder of s16 PCM on its standard output, from now until stop(): its samples, when it was
// started and, from when each piece arrived, the time of its first frame (the earliest that
// every piece allows), all on performance.now()'s clock. stop() may be called more than once.
function startRecorder(command, args, { rate = 48000, channels = 2 } = {}) {
  const started = performance.now();
  const recorder = spawn(command, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const bytesPerFrame = 2 * channels;
  const chunks = [];
  let bytes = 0;
  let origin = Infinity;
  recorder.stdout.on('data', (chunk) => {
    const arrived = performance.now();
    chunks.push(chunk);
    bytes += chunk.length;
    origin = Math.min(origin, arrived - (Math.floor(bytes / bytesPerFrame) / rate) * 1000);
  });
  const closed = new Promise((resolve) => recorder.once('close', resolve));
  let stopped = null;
  const stop = async () => {
    recorder.kill();
    await closed;
    const all = Buffer.concat(chunks);
    const whole = all.subarray(0, all.length - (all.length % bytesPerFrame));
    return { origin, started, samples: samplesOf(whole, 's16') };
  };
  return {
    started,
    stop() {
      stopped ??= stop();
      return stopped;
    },
  };
}

// parec of a source or a sink input's monitor, from now until stop().
function startParec({ rate = 48000, channels = 2, device, monitorStream }) {
  const args = ['--raw', '--format=s16le', `--rate=${rate}`, `--channels=${channels}`, '--latency-msec=10'];
  if (device) args.push(`--device=${device}`);
  if (monitorStream !== undefined) args.push(`--monitor-stream=${monitorStream}`);
  return startRecorder('parec', args, { rate, channels });
}

module.exports = { startCapture, captureFor, startParec, startRecorder };
