'use strict';
// Feeds a speech recognizer as one is fed: 16 kHz mono float samples in blocks of 100 ms, each
// with the time its first sample was captured, so that what it recognizes can be placed on a
// clock (a video's, the wall clock). Here the "recognizer" prints each block's place and level.
//   node examples/transcription-feeder.js --pid 1234 [--seconds 5]
//   node examples/transcription-feeder.js --name mpv --follow      (across the player's restarts)
//   node examples/transcription-feeder.js --simulate --seconds 1   (Linux: the simulated engine's tone)
const { parseArgs } = require('node:util');
const { openCaptureStream } = require('../lib/stream');

const RATE = 16000;
const BLOCK_FRAMES = RATE / 10;

const { values } = parseArgs({
  options: {
    pid: { type: 'string' },
    name: { type: 'string' },
    follow: { type: 'boolean', default: false },
    seconds: { type: 'string' },
    simulate: { type: 'boolean', default: false },
  },
});

function target() {
  if (values.simulate) return process.pid;
  if (values.name) return { name: values.name, follow: values.follow };
  const pid = Number(values.pid);
  if (!Number.isInteger(pid) || pid <= 0) {
    console.error('usage: transcription-feeder.js (--pid <process id> | --name <name> [--follow]) [--seconds N]');
    process.exit(2);
  }
  return pid;
}

function captureModule() {
  if (!values.simulate) return undefined;
  // The simulated engine plays a 440 Hz tone while a capture runs.
  const sim = require('../sim');
  sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
  return sim.capture;
}

function rmsDb(samples) {
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  const rms = Math.sqrt(sum / samples.length);
  return rms > 0 ? `${(20 * Math.log10(rms)).toFixed(1)} dBFS` : 'silence';
}

// Stands in for a recognizer's accept(samples, time).
function accept(samples, frame, time, startTime) {
  const from = (frame / RATE).toFixed(1).padStart(5);
  console.log(`block at ${from} s: ${samples.length} samples (${samples.constructor.name}), ` +
    `captured ${(time - startTime).toFixed(1)} ms after the first frame, at ${time.toFixed(1)} on performance.now(), ${rmsDb(samples)}`);
}

async function main() {
  const native = captureModule();
  const stream = await openCaptureStream(target(), {
    objectMode: true, sampleRate: RATE, channels: 1, sampleFormat: 'f32', framesPerChunk: BLOCK_FRAMES,
    ...(values.seconds !== undefined && { seconds: Number(values.seconds) }),
    ...(native && { native }),
  });
  stream.on('target', ({ pid, frame }) => console.log(`now process ${pid}, from ${(frame / RATE).toFixed(2)} s`));
  stream.on('overrun', ({ frames, at }) => console.log(`${frames} frames lost from ${(at / RATE).toFixed(2)} s, silence in their place`));
  process.once('SIGINT', () => stream.stop());
  for await (const { data, frame, time } of stream) accept(data, frame, time, stream.startTime ?? time);
}

main().catch((error) => {
  console.error(`transcription-feeder: ${error.message} (${error.code})`);
  process.exitCode = 1;
});
