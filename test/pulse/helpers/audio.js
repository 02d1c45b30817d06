'use strict';
// Players and recording for the tests of the real engine. The players are pacat processes
// playing a generated tone from a file; they reach the server through PULSE_SERVER.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { RATE } = require('./signal');

const PLAYER_LATENCY_MS = 30;
const POLL_MS = 20;

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-tones-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

// A file of s16le stereo: a sine at hz, amplitude a fraction of full scale.
function toneFile(hz, seconds, amplitude = 0.5) {
  const file = path.join(folder, `tone-${hz}-${seconds}-${amplitude}.raw`);
  if (fs.existsSync(file)) return file;
  const frameCount = Math.round(seconds * RATE);
  const pcm = Buffer.alloc(frameCount * 4);
  for (let f = 0; f < frameCount; f++) {
    const value = Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * hz * f) / RATE));
    pcm.writeInt16LE(value, 4 * f);
    pcm.writeInt16LE(value, 4 * f + 2);
  }
  fs.writeFileSync(file, pcm);
  return file;
}

function pacatArguments(file) {
  return ['--playback', '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=2',
    `--latency-msec=${PLAYER_LATENCY_MS}`, file];
}

const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

function track(child) {
  children.add(child);
  child.exited = new Promise((resolve) => child.once('exit', (code) => {
    children.delete(child);
    resolve(code);
  }));
  return child;
}

// A pacat process playing the tone.
function playTone(hz, seconds, options = {}) {
  const file = toneFile(hz, seconds, options.amplitude);
  return track(spawn('pacat', pacatArguments(file), { stdio: 'ignore', env: options.env }));
}

// The shell command line that plays the tone, for shell().
function playerCommand(hz, seconds, amplitude) {
  return ['pacat', ...pacatArguments(toneFile(hz, seconds, amplitude))]
    .map((word) => `'${word}'`).join(' ');
}

// A shell running script.
function shell(script, options = {}) {
  return track(spawn('sh', ['-c', script], { stdio: 'ignore', env: options.env }));
}

async function stopAll() {
  const running = [...children];
  for (const child of running) child.kill('SIGKILL');
  await Promise.all(running.map((child) => child.exited));
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Captures pid for ms, polling as an application would; the samples as one Int16Array.
async function record(addon, pid, ms) {
  const format = addon.startCapture(pid);
  const chunks = [];
  const deadline = Date.now() + ms;
  try {
    while (Date.now() < deadline) {
      await sleep(POLL_MS);
      const chunk = addon.readSamples();
      if (chunk !== null) chunks.push(chunk);
    }
  } finally {
    addon.stopCapture();
  }
  const bytes = Buffer.concat(chunks);
  return { format, samples: new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2) };
}

module.exports = { playTone, playerCommand, shell, track, stopAll, record, sleep, PLAYER_LATENCY_MS };
