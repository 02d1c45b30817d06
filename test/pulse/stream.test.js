'use strict';
// The package's JavaScript layer on the real engine: the start in a worker thread, a player
// that exits mid-capture, and the command writing WAV to standard output.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openCaptureStream } = require('../../lib/stream.js');
const { playTone, stopAll } = require('./helpers/audio');
const signal = require('./helpers/signal');

const bin = path.join(__dirname, '..', '..', 'bin', 'vrin-app-audio.js');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-stream-'));
after(async () => {
  await stopAll();
  fs.rmSync(folder, { recursive: true, force: true });
});

function samplesOf(buffers) {
  const bytes = Buffer.concat(buffers);
  return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
}

test('a player that exits mid-capture: the tone, then \'targetexit\' and \'end\' within a second', async () => {
  const player = playTone(440, 0.8, { amplitude: 0.5 });
  const stream = await openCaptureStream(player.pid);
  let exitedAt = null;
  player.exited.then(() => (exitedAt = Date.now()));
  const events = [];
  stream.on('targetexit', (pid) => events.push(pid));
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  assert.equal(await player.exited, 0, 'the player finished its tone');
  assert.deepEqual(events, [player.pid]);
  assert.ok(Date.now() - exitedAt < 1500, `ended ${Date.now() - exitedAt} ms after the player`);
  const samples = samplesOf(chunks);
  const span = signal.soundingSpan(samples);
  assert.ok(span, 'the tone was not recorded');
  // Its level where it sounds: on PipeWire pacat's 30 ms of buffering may run dry for a quantum
  // now and then while the graph runs at its default pace, and the sink plays silence there.
  const sounding = signal.channel(signal.frames(samples, span.first, span.end), 0).filter((value) => value !== 0);
  const level = signal.rms(sounding) * Math.SQRT2;
  assert.ok(Math.abs(level - 0.5) < 0.05, `the tone at ${level.toFixed(3)}`);
});

test('the start against a server that never answers keeps timers firing, then rejects', async () => {
  // A socket that accepts and says nothing.
  const socket = path.join(folder, 'silent');
  const server = spawn(process.execPath, ['-e',
    'require("net").createServer((s) => s.on("data", () => {})).listen(process.argv[1], () => console.log("up"))', socket],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  await once(server.stdout, 'data');
  // libpulse reads the environment of the process, which the capture's thread shares.
  const saved = process.env.PULSE_SERVER;
  process.env.PULSE_SERVER = `unix:${socket}`;
  const times = [];
  const timer = setInterval(() => times.push(Date.now()), 10);
  const started = Date.now();
  try {
    // The engine gives up on the server at its bound, as on one that is not there.
    await assert.rejects(openCaptureStream(process.pid), { code: 'ERR_NO_SOUND_SERVER', hresult: 0x88890010 });
  } finally {
    clearInterval(timer);
    process.env.PULSE_SERVER = saved;
    server.kill();
  }
  const points = [started, ...times, Date.now()];
  const gaps = points.slice(1).map((t, i) => t - points[i]);
  assert.ok(Math.max(...gaps) < 1000, `the event loop stalled for ${Math.max(...gaps)} ms`);
  assert.ok(times.length >= 50, `${times.length} ticks during a wait of ${Date.now() - started} ms`);
});

test('the command records a player to standard output as WAV, and ends with it', async () => {
  const player = playTone(440, 1, { amplitude: 0.5 });
  const recorder = spawn(process.execPath, [bin, 'record', '--pid', String(player.pid), '-'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const sox = spawn('sox', ['-t', 'wav', '-', '-n', 'stat'], { stdio: ['pipe', 'ignore', 'pipe'] });
  recorder.stdout.pipe(sox.stdin);
  let progress = '';
  let report = '';
  recorder.stderr.on('data', (d) => (progress += d));
  sox.stderr.on('data', (d) => (report += d));
  const [[code], [soxCode]] = await Promise.all([once(recorder, 'close'), once(sox, 'close')]);
  assert.equal(code, 0, progress);
  assert.match(progress, new RegExp(`process ${player.pid} ended; wrote standard output: `));
  assert.equal(soxCode, 0, report);
  const samples = Number(/Samples read: +(\d+)/.exec(report)[1]);
  assert.ok(samples >= 48000 * 2 * 0.8, `${samples} samples of a 1 s tone`);
  const peak = Number(/Maximum amplitude: +([\d.]+)/.exec(report)[1]);
  assert.ok(Math.abs(peak - 0.5) < 0.05, `peak ${peak}`);
});
