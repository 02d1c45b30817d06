'use strict';
// The record command run in this process on the simulated engine, which shows what reached
// the engine: the format and mode asked for, several captures at once, and the live meter,
// drawn on a terminal and on anything else not even measured.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Writable } = require('node:stream');
const { setTimeout: sleep } = require('node:timers/promises');

const root = path.join(__dirname, '..', '..');
const sim = require(path.join(root, 'sim'));
const { main } = require(path.join(root, 'lib', 'cli.js'));
const { LevelMeter, measureLevels } = require(path.join(root, 'lib', 'level.js'));

const PID = String(process.pid);
const NO_PROCESS = Number(fs.readFileSync('/proc/sys/kernel/pid_max', 'utf8')) + 1;
const hasSoxi = spawnSync('sh', ['-c', 'command -v soxi'], { stdio: 'ignore' }).status === 0;

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-record-'));
});
beforeEach(() => {
  sim.reset();
  sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
});
after(() => {
  sim.reset();
  fs.rmSync(dir, { recursive: true, force: true });
});

function stderrStream(isTTY) {
  const stream = new Writable({ write: (chunk, _e, cb) => cb(null, (stream.text += chunk)) });
  stream.text = '';
  if (isTTY) Object.assign(stream, { isTTY: true, columns: 200 });
  return stream;
}

// Counts the chunks the level meter measures while `fn` runs.
async function countingMeasures(fn) {
  const add = LevelMeter.prototype.add;
  let measured = 0;
  LevelMeter.prototype.add = function countedAdd(chunk) {
    measured += 1;
    return add.call(this, chunk);
  };
  try {
    await fn();
  } finally {
    LevelMeter.prototype.add = add;
  }
  return measured;
}

// Runs `record` with these arguments; answers its status and what it wrote on stderr.
async function runRecord(args, stderr = stderrStream(false)) {
  const status = await main(['record', ...args], { stderr, native: sim.addon, capture: sim.capture, sessions: sim.sessions });
  return { status, stderr: stderr.text };
}

async function record(stderr) {
  const out = path.join(dir, `${stderr.isTTY ? 'tty' : 'plain'}.wav`);
  const { status } = await runRecord(['--pid', PID, '--seconds', '0.5', out], stderr);
  assert.equal(status, 0, stderr.text);
}

function soxi(file) {
  const read = (flag) => spawnSync('soxi', [flag, file], { encoding: 'utf8' }).stdout.trim();
  return { rate: read('-r'), channels: read('-c'), bits: read('-b'), encoding: read('-e'), samples: read('-s') };
}

function sleeper() {
  const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 30000)'], { stdio: 'ignore' });
  after(() => child.kill('SIGKILL'));
  return child;
}

describe('record: what reaches the capture', () => {
  // [options, the format Initialize is given, what soxi reads of the file]
  const cases = [
    [[], { nSamplesPerSec: 48000, nChannels: 2, wBitsPerSample: 16 }, { rate: '48000', channels: '2', bits: '16', encoding: 'Signed Integer PCM' }],
    [['--rate', '8000'], { nSamplesPerSec: 8000, nChannels: 2, wBitsPerSample: 16 }, { rate: '8000', channels: '2', bits: '16', encoding: 'Signed Integer PCM' }],
    [['--float'], { nSamplesPerSec: 48000, nChannels: 2, wBitsPerSample: 32 }, { rate: '48000', channels: '2', bits: '32', encoding: 'Floating Point PCM' }],
    [['--rate', '44100', '--channels', '1', '--float'], { nSamplesPerSec: 44100, nChannels: 1, wBitsPerSample: 32 },
      { rate: '44100', channels: '1', bits: '32', encoding: 'Floating Point PCM' }],
  ];
  for (const [options, initialized, read] of cases) {
    it(`${JSON.stringify(options)}: the capture's format, a WAV that says it, --seconds exact`, { skip: !hasSoxi && 'needs soxi' }, async () => {
      const out = path.join(dir, `format-${options.join('')}.wav`);
      const { status, stderr } = await runRecord(['--pid', PID, ...options, '--seconds', '0.3', out]);
      assert.equal(status, 0, stderr);
      const [{ format }] = sim.initializations();
      assert.deepEqual({ nSamplesPerSec: format.nSamplesPerSec, nChannels: format.nChannels, wBitsPerSample: format.wBitsPerSample }, initialized);
      assert.deepEqual(soxi(out), { ...read, samples: String(0.3 * initialized.nSamplesPerSec) });
      const headerBytes = initialized.wBitsPerSample === 32 ? 58 : 44;
      const data = fs.readFileSync(out).subarray(headerBytes);
      const sampleFormat = initialized.wBitsPerSample === 32 ? 'f32' : 's16';
      const levels = measureLevels(data, { channels: initialized.nChannels, sampleFormat });
      assert.deepEqual(levels.map((level) => level.peak.toFixed(1)), levels.map(() => '-6.0'), 'the tone, converted');
    });
  }

  it('--exclude asks for everything but the process, and says so', async () => {
    const out = path.join(dir, 'exclude.wav');
    const { status, stderr } = await runRecord(['--exclude', '--pid', PID, '--seconds', '0.1', out]);
    assert.equal(status, 0, stderr);
    assert.deepEqual(sim.activations().map(({ pid, mode }) => ({ pid, mode })), [{ pid: Number(PID), mode: 'exclude' }]);
    assert.match(stderr, new RegExp(`^recording everything but process ${PID} into `));
  });

  it('several applications at once, each into its output in the order given', async () => {
    const other = String(sleeper().pid);
    for (const order of [['--pid', PID, 'A', '--pid', other, 'B'], ['--pid', PID, '--pid', other, 'A', 'B']]) {
      sim.reset();
      sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
      const [a, b] = ['a', 'b'].map((name) => path.join(dir, `${name}-${order.indexOf('B')}.wav`));
      const args = order.map((arg) => ({ A: a, B: b }[arg] || arg));
      const { status, stderr } = await runRecord([...args, '--seconds', '0.3']);
      assert.equal(status, 0, stderr);
      assert.deepEqual(sim.activations().map(({ pid }) => pid).sort(), [Number(PID), Number(other)].sort());
      assert.match(stderr, new RegExp(`^recording process ${PID} into ${a} for 0.3 s\nrecording process ${other} into ${b} for 0.3 s; Ctrl-C stops\n`));
      for (const file of [a, b]) assert.equal(fs.statSync(file).size, 44 + 0.3 * 192000, file);
    }
  });

  it('one of several that cannot start gives the others up: exit 1, nothing written, nothing left running', async () => {
    const [a, b] = [path.join(dir, 'given-up-a.wav'), path.join(dir, 'given-up-b.wav')];
    const { status, stderr } = await runRecord(['--pid', PID, a, '--pid', String(NO_PROCESS), b]);
    assert.equal(status, 1);
    assert.equal(stderr, `vrin-app-audio: cannot record process ${NO_PROCESS}: no process has id ${NO_PROCESS}\n`);
    assert.ok(!fs.existsSync(a) && !fs.existsSync(b));
    // A start given up lets its capture go once the start has come back.
    const deadline = Date.now() + 2000;
    while (sim.captures().length > 0 && Date.now() < deadline) await sleep(10);
    assert.deepEqual(sim.captures(), []);
  });

  it('the same process twice is refused before any start', async () => {
    const { status, stderr } = await runRecord(['--pid', PID, path.join(dir, 'x.wav'), '--pid', PID, path.join(dir, 'y.wav')]);
    assert.equal(status, 1);
    assert.match(stderr, new RegExp(`^vrin-app-audio: process ${PID} is chosen for both '.*x\\.wav' and '.*y\\.wav'`));
    assert.deepEqual(sim.activations(), []);
  });
});

describe('record\'s meter', () => {
  it('on a terminal: one line redrawn in place with the elapsed time, the bytes and each channel\'s peak', async () => {
    const stderr = stderrStream(true);
    const measured = await countingMeasures(() => record(stderr));
    assert.ok(measured > 0);
    // eslint-disable-next-line no-control-regex -- the terminal's escape is what is looked for
    assert.match(stderr.text, /\r\x1b\[K\d\d:\d\d\.\d {2}\d+ bytes {2}L {2}-6\.0 R {2}-6\.0 dBFS {2}\[#{18}-{2}\]/);
    // eslint-disable-next-line no-control-regex -- the terminal's escape is what is looked for
    assert.match(stderr.text, /\r\x1b\[Kwrote .*: 0\.50 s of audio, 96044 bytes\n$/, 'the line is cleared at the end');
  });

  it('off a terminal: no level is measured, and only the first and the last line are written', async () => {
    const stderr = stderrStream(false);
    const measured = await countingMeasures(() => record(stderr));
    assert.equal(measured, 0);
    assert.match(stderr.text, /^recording process \d+ into .*; Ctrl-C stops\nwrote .*: 0\.50 s of audio, 96044 bytes\n$/);
  });
});
