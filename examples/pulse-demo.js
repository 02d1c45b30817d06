'use strict';
// The Linux module at work: a child process plays a 440 Hz tone, the module records that
// process by its pid into a WAV file, and the recording's level and frequency are printed.
// Uses the desktop's sound server when one answers, else starts a private one for the run.
//   node examples/pulse-demo.js [--seconds N] [out.wav]
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { wavHeader } = require('../lib/wav');
const { hasCommand, serverReachable, startPrivateServer } = require('../scripts/pulse-server');

const TONE_HZ = 440;
const TONE_AMPLITUDE = 0.25; // -12 dBFS: audible on a desktop, not loud
const RATE = 48000;
const POLL_MS = 50;

const { values, positionals } = parseArgs({
  options: { seconds: { type: 'string', default: '3' } },
  allowPositionals: true,
});
const outFile = positionals[0] || 'demo.wav';
const seconds = Number(values.seconds);

function fail(message) {
  console.error(`demo: ${message}`);
  process.exit(1);
}

function checkPrerequisites() {
  if (process.platform !== 'linux') fail('this demo is for Linux; elsewhere use examples/record-wav.js --pid');
  if (!hasCommand('pacat')) fail('pacat plays the tone: apt-get install pulseaudio-utils');
}

// A raw s16le stereo file holding the tone; the player is pacat, a child of this process.
function startPlayer(folder) {
  const file = path.join(folder, 'tone.raw');
  const frames = Math.round((seconds + 2) * RATE);
  const pcm = Buffer.alloc(frames * 4);
  for (let f = 0; f < frames; f++) {
    const value = Math.round(TONE_AMPLITUDE * 32767 * Math.sin((2 * Math.PI * TONE_HZ * f) / RATE));
    pcm.writeInt16LE(value, 4 * f);
    pcm.writeInt16LE(value, 4 * f + 2);
  }
  fs.writeFileSync(file, pcm);
  return spawn('pacat', ['--playback', '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=2',
    '--latency-msec=30', file], { stdio: 'ignore' });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function record(audio, pid) {
  const format = audio.startCapture(pid);
  const chunks = [];
  const deadline = Date.now() + seconds * 1000;
  try {
    while (Date.now() < deadline) {
      await sleep(POLL_MS);
      const chunk = audio.readSamples();
      if (chunk) chunks.push(chunk);
    }
  } finally {
    audio.stopCapture();
  }
  return { format, pcm: Buffer.concat(chunks) };
}

// Level (RMS and peak, dBFS) and frequency (rising zero crossings) of the left channel.
function measure(pcm) {
  const frames = pcm.length / 4;
  let sumSquares = 0;
  let peak = 0;
  let crossings = 0;
  let previous = 0;
  for (let f = 0; f < frames; f++) {
    const x = pcm.readInt16LE(4 * f) / 32768;
    sumSquares += x * x;
    peak = Math.max(peak, Math.abs(x));
    if (previous < 0 && x >= 0) crossings++;
    previous = x;
  }
  const dbfs = (value) => (value > 0 ? (20 * Math.log10(value)).toFixed(1) : '-inf');
  return {
    seconds: frames / RATE,
    rms: dbfs(Math.sqrt(sumSquares / Math.max(frames, 1))),
    peak: dbfs(peak),
    hz: frames > 0 ? ((crossings * RATE) / frames).toFixed(1) : '0',
  };
}

async function main() {
  checkPrerequisites();
  const audio = require('..'); // its error says what to install or run
  let privateServer = null;
  if (!serverReachable()) {
    console.log('no sound server answers: starting a private PulseAudio server for the demo');
    privateServer = await startPrivateServer();
    process.env.PULSE_SERVER = privateServer.server;
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-demo-'));
  const player = startPlayer(folder);
  try {
    await sleep(300);
    console.log(`playing ${TONE_HZ} Hz at ${(20 * Math.log10(TONE_AMPLITUDE)).toFixed(1)} dBFS peak ` +
      `in pacat (pid ${player.pid}); recording that pid for ${seconds} s`);
    const { format, pcm } = await record(audio, player.pid);
    fs.writeFileSync(outFile, Buffer.concat([wavHeader(format, pcm.length), pcm]));
    const m = measure(pcm);
    console.log(`recorded ${m.seconds.toFixed(2)} s: level ${m.rms} dBFS RMS, peak ${m.peak} dBFS, ` +
      `frequency ${m.hz} Hz`);
    console.log(`wrote ${path.resolve(outFile)}`);
  } finally {
    player.kill();
    fs.rmSync(folder, { recursive: true, force: true });
    if (privateServer) await privateServer.stop();
  }
}

main().catch((error) => fail(error.message));
