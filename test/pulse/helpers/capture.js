'use strict';
// Captures through the capture module (vrin_app_capture.node) on the real engine, and parec
// beside them on the same clock: the monotonic clock in 100 ns units that the module's origin()
// and counterNow() use, which process.hrtime shares.
const { spawn } = require('node:child_process');
const path = require('node:path');

const { Capture, counterNow } = require(path.join(__dirname, '..', '..', '..', 'build', 'Release', 'vrin_app_capture.node'));

const TICKS_PER_MS = 10000;
const POLL_MS = 20;

function samplesOf(bytes, sampleFormat) {
  const copy = Buffer.from(bytes);
  return sampleFormat === 'f32'
    ? new Float32Array(copy.buffer, copy.byteOffset, copy.length / 4)
    : new Int16Array(copy.buffer, copy.byteOffset, copy.length / 2);
}

// A running capture read every 20 ms until stop(): its format, samples, origin (counter time of
// frame 0), the counter time of the last read and, when the capture was lost, the error it
// ended with.
async function startCapture(options) {
  let lost = false;
  const capture = new Capture(options, (event) => {
    if (event === 'lost') lost = true;
  });
  const format = await capture.start();
  const chunks = [];
  const take = () => {
    const chunk = capture.read();
    if (chunk !== null) chunks.push(chunk);
  };
  const timer = setInterval(take, POLL_MS);
  return {
    format,
    lost: () => lost,
    stop() {
      clearInterval(timer);
      take();
      const stoppedAt = counterNow();
      const origin = capture.origin();
      const failure = capture.failure();
      capture.stop();
      return { format, origin, stoppedAt, failure, samples: samplesOf(Buffer.concat(chunks), format.sampleFormat) };
    },
  };
}

async function captureFor(options, ms) {
  const running = await startCapture(options);
  await new Promise((resolve) => setTimeout(resolve, ms));
  return running.stop();
}

// parec of a source or a sink input's monitor, from now until stop(): its samples and, from when
// each piece arrived, the counter time of its first frame (the earliest that every piece allows).
function startParec({ rate = 48000, channels = 2, device, monitorStream }) {
  const args = ['--raw', '--format=s16le', `--rate=${rate}`, `--channels=${channels}`, '--latency-msec=10'];
  if (device) args.push(`--device=${device}`);
  if (monitorStream !== undefined) args.push(`--monitor-stream=${monitorStream}`);
  const parec = spawn('parec', args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const bytesPerFrame = 2 * channels;
  const chunks = [];
  let bytes = 0;
  let origin = Infinity;
  parec.stdout.on('data', (chunk) => {
    const arrived = counterNow();
    chunks.push(chunk);
    bytes += chunk.length;
    origin = Math.min(origin, arrived - (Math.floor(bytes / bytesPerFrame) / rate) * 1000 * TICKS_PER_MS);
  });
  return {
    async stop() {
      const closed = new Promise((resolve) => parec.once('close', resolve));
      parec.kill();
      await closed;
      const all = Buffer.concat(chunks);
      const whole = all.subarray(0, all.length - (all.length % bytesPerFrame));
      return { origin, samples: samplesOf(whole, 's16') };
    },
  };
}

module.exports = { startCapture, captureFor, startParec, counterNow, TICKS_PER_MS };
