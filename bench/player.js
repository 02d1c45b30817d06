'use strict';
// The benchmarks' player: pacat fed in real time with 50 ms tone bursts every 500 ms over a quiet
// tone, and the detector of those bursts in what a consumer records.
const { spawn } = require('node:child_process');

const RATE = 48000;
const BYTES_PER_FRAME = 4;
const BURST_EVERY_FRAMES = RATE / 2;
const BURST_FRAMES = RATE / 20;
const WRITE_MS = 10;
const ONSET_LEVEL = 0.1 * 32768;
const QUIET_BEFORE_ONSET_MS = 200;
const PLAYER_LATENCY_MS = 30;
const QUIET_AMPLITUDE = 0.01; // between the bursts: below the onset level, yet not silence

const now = () => Number(process.hrtime.bigint()) / 1e6; // monotonic ms, shared with children

// Finds burst onsets in a stream of chunks: the first loud chunk after a quiet stretch.
// Also notes when the first samples that are not silence came: the attach.
class OnsetDetector {
  constructor(startedAt) {
    this.onsets = [];
    this.lastLoud = -Infinity;
    this.startedAt = startedAt;
    this.attachMs = null;
  }
  feed(chunk, at) {
    if (this.attachMs === null && chunk.some((byte) => byte !== 0)) this.attachMs = at - this.startedAt;
    let loud = false;
    for (let i = 0; i + 1 < chunk.length; i += 2) {
      if (Math.abs(chunk.readInt16LE(i)) > ONSET_LEVEL) {
        loud = true;
        break;
      }
    }
    if (!loud) return;
    if (at - this.lastLoud > QUIET_BEFORE_ONSET_MS) this.onsets.push(at);
    this.lastLoud = at;
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Feeds pacat in real time and notes when each burst's first frame was written.
function startPlayer({ latencyMs = PLAYER_LATENCY_MS } = {}) {
  const player = spawn('pacat', ['--playback', '--raw', '--format=s16le', `--rate=${RATE}`,
    '--channels=2', `--latency-msec=${latencyMs}`], { stdio: ['pipe', 'ignore', 'inherit'] });
  const bursts = [];
  const started = now();
  let written = 0;
  const timer = setInterval(() => {
    const due = Math.floor(((now() - started) / 1000) * RATE);
    if (due <= written) return;
    const chunk = Buffer.alloc((due - written) * BYTES_PER_FRAME);
    for (let f = written; f < due; f++) {
      const inBurst = f % BURST_EVERY_FRAMES;
      if (inBurst === 0) bursts.push(now());
      const amplitude = inBurst < BURST_FRAMES ? 0.5 : QUIET_AMPLITUDE;
      const value = Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * 1000 * inBurst) / RATE));
      chunk.writeInt16LE(value, (f - written) * BYTES_PER_FRAME);
      chunk.writeInt16LE(value, (f - written) * BYTES_PER_FRAME + 2);
    }
    written = due;
    player.stdin.write(chunk);
  }, WRITE_MS);
  player.on('exit', () => clearInterval(timer));
  player.stdin.on('error', () => {});
  return { player, bursts, stop: () => { clearInterval(timer); player.kill(); } };
}

module.exports = { BYTES_PER_FRAME, OnsetDetector, PLAYER_LATENCY_MS, RATE, now, sleep, startPlayer };
