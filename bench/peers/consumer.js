'use strict';
// One contender of the peers' bench, in a process of its own: this package or audify recording
// one player, in one of the jobs the bench compares. Prints one JSON line when done.
//   node bench/peers/consumer.js ours|audify record|stream|click|memory --pid P --seconds S
//     [--frames N] [--interval-ms N] [--file F] [--pids P,P,...] [--audify DIR]
// record: into a WAV file, a block of --frames (audify) or of --interval-ms (this package) at a
// time, appended, the sizes put in last (this package's own recorder is its command);
// stream: 20 ms blocks (--interval-ms for this package, --frames for audify), counted; click: the
// same, with the time of each chunk that starts a burst; memory: one capture, then one more of
// each --pids, resident memory between (--warm-ms: each runs this long more first).
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { OnsetDetector, now, sleep } = require('../player');

const RATE = 48000;
const CHANNELS = 2;
const STREAM_INTERVAL_MS = 20;
// audify's RtAudio constants: the PulseAudio API, 16-bit samples.
const RTAUDIO_LINUX_PULSE = 4;
const RTAUDIO_SINT16 = 0x2;

// What a job does with the chunks: counts them, and notes the first one with sound.
class Sink {
  constructor(startedAt, detectOnsets) {
    this.startedAt = startedAt;
    this.bytes = 0;
    this.chunks = 0;
    this.firstSoundMs = null;
    this.detector = detectOnsets ? new OnsetDetector(startedAt) : null;
  }
  take(chunk) {
    const at = now();
    this.bytes += chunk.length;
    this.chunks += 1;
    if (this.firstSoundMs === null && chunk.some((byte) => byte !== 0)) this.firstSoundMs = at - this.startedAt;
    if (this.detector) this.detector.feed(chunk, at);
  }
  report() {
    return { bytes: this.bytes, chunks: this.chunks, firstSoundMs: this.firstSoundMs, onsets: this.detector ? this.detector.onsets : [] };
  }
}

// ---- This package ----

async function oursCapture(pid, take, intervalMs = STREAM_INTERVAL_MS) {
  const { openCaptureStream } = require('../../lib/stream.js');
  const stream = await openCaptureStream(pid, { intervalMs });
  stream.on('data', take);
  return () => stream.stop();
}

// ---- audify ----

function loadAudify(dir) {
  return require(path.join(dir, 'node_modules', 'audify'));
}

// The default input: on a server with one null sink, that sink's monitor.
function audifyCapture(audify, frames, take) {
  const rtAudio = new audify.RtAudio(RTAUDIO_LINUX_PULSE);
  rtAudio.openStream(null, { deviceId: rtAudio.getDefaultInputDevice(), nChannels: CHANNELS }, RTAUDIO_SINT16,
    RATE, frames, 'vrin-bench', take, null);
  rtAudio.start();
  return () => {
    rtAudio.stop();
    rtAudio.closeStream();
  };
}

function wavHeader(dataBytes) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(CHANNELS, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * CHANNELS * 2, 28);
  header.writeUInt16LE(CHANNELS * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(dataBytes, 40);
  return header;
}

// A WAV file written as a user of audify would: each block appended, the sizes put in last;
// this package's stream written the same way, for the cost of the capture alone.
async function recordAsAudifyUserWrites(values, capture) {
  const fd = fs.openSync(values.file, 'w');
  fs.writeSync(fd, wavHeader(0));
  let bytes = 0;
  let stopped = false;
  const stop = await capture((chunk) => {
    if (stopped) return;
    fs.writeSync(fd, chunk);
    bytes += chunk.length;
  });
  await sleep(Number(values.seconds) * 1000);
  stopped = true;
  await stop();
  fs.writeSync(fd, wavHeader(bytes), 0, 44, 0);
  fs.closeSync(fd);
  return { bytes };
}

const audifyRecord = (values) => recordAsAudifyUserWrites(values,
  async (take) => audifyCapture(loadAudify(values.audify), Number(values.frames), take));
const oursRecord = (values) => recordAsAudifyUserWrites(values,
  (take) => oursCapture(Number(values.pid), take, Number(values['interval-ms'])));

// ---- The jobs ----

async function stream(who, values, detectOnsets) {
  const startedAt = now();
  const sink = new Sink(startedAt, detectOnsets);
  const take = (chunk) => sink.take(chunk);
  const stop = who === 'ours'
    ? await oursCapture(Number(values.pid), take, Number(values['interval-ms']))
    : audifyCapture(loadAudify(values.audify), Number(values.frames), take);
  await sleep(Number(values.seconds) * 1000 - (now() - startedAt));
  stop();
  return sink.report();
}

// Resident memory, kB: what the process owns (anonymous and shared) and, apart, its file-backed
// pages. Those are mostly node's own code: its optimizing compilers' are paged in once the
// JavaScript gets hot, megabytes at once, shared with every node process.
function residentKb() {
  const status = fs.readFileSync('/proc/self/status', 'utf8');
  const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]);
  return { owned: field('RssAnon') + field('RssShmem'), shmem: field('RssShmem'), file: field('RssFile') };
}

// Resident memory after the collector, once the captures have run a while.
async function settledKb() {
  await sleep(2000);
  global.gc();
  await sleep(200);
  return residentKb();
}

// Each extra capture records another player: this package takes one capture per process.
async function memory(who, values) {
  const targets = values.pids.split(',').map(Number);
  const open = (pid) => (who === 'ours'
    ? oursCapture(pid, () => {})
    : audifyCapture(loadAudify(values.audify), Number(values.frames), () => {}));
  const stops = [await open(targets[0])];
  // Past the process's own warm-up, so that what the extra captures add is theirs alone.
  const warmMs = Number(values['warm-ms']);
  await sleep(warmMs);
  const one = await settledKb();
  for (const pid of targets.slice(1)) stops.push(await open(pid));
  await sleep(warmMs);
  const all = await settledKb();
  for (const stop of stops) stop();
  const extra = targets.length - 1;
  return { kbPerExtra: (all.owned - one.owned) / extra, shmemKbPerExtra: (all.shmem - one.shmem) / extra,
    fileKbPerExtra: (all.file - one.file) / extra, extra };
}

async function main() {
  const { values, positionals: [who, job] } = parseArgs({
    options: {
      pid: { type: 'string' }, seconds: { type: 'string', default: '10' }, frames: { type: 'string', default: '960' },
      file: { type: 'string' }, pids: { type: 'string' }, audify: { type: 'string' },
      'interval-ms': { type: 'string', default: String(STREAM_INTERVAL_MS) }, 'warm-ms': { type: 'string', default: '0' },
    },
    allowPositionals: true,
  });
  let report;
  if (job === 'record') report = await (who === 'audify' ? audifyRecord : oursRecord)(values);
  else if (job === 'stream' || job === 'click') report = await stream(who, values, job === 'click');
  else if (job === 'memory') report = await memory(who, values);
  else throw new Error(`no job '${job}' for ${who}`);
  // audify's stream keeps the event loop alive after it is closed.
  process.stdout.write(`${JSON.stringify(report)}\n`, () => process.exit(0));
}

main().catch((error) => {
  console.error(`consumer: ${error.stack}`);
  process.exit(1);
});
