'use strict';
// The vrin-app-audio command, run as a child process on the simulated engine.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'vrin-app-audio.js');
const setupFixture = path.join(__dirname, 'fixtures', 'sim-setup.js');
const { peaks, dbfs } = require(path.join(root, 'lib', 'level.js'));

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-recorder-'));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

let fileCount = 0;
const outFile = () => path.join(dir, `out-${(fileCount += 1)}.wav`);

// Starts the command; `sim` prepares the simulated engine in the child before it runs.
function start(args, { sim } = {}) {
  const child = spawn(process.execPath, ['--require', setupFixture, bin, ...args], {
    env: { ...process.env, SIM_SETUP: JSON.stringify(sim || {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const result = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (result.stdout += d));
  child.stderr.on('data', (d) => (result.stderr += d));
  result.done = new Promise((resolve) => child.on('close', (code, signal) => resolve({ ...result, code, signal })));
  return { child, result };
}

const run = (args, options) => start(args, options).result.done;

// The fields of a 44-byte PCM WAV header, checked against the file's own length.
function readWav(file) {
  const bytes = fs.readFileSync(file);
  assert.ok(bytes.length >= 44, 'a WAV header');
  assert.equal(bytes.toString('ascii', 0, 4), 'RIFF');
  assert.equal(bytes.toString('ascii', 8, 12), 'WAVE');
  assert.equal(bytes.toString('ascii', 12, 16), 'fmt ');
  assert.equal(bytes.toString('ascii', 36, 40), 'data');
  const header = {
    riffSize: bytes.readUInt32LE(4),
    fmtSize: bytes.readUInt32LE(16),
    formatTag: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    sampleRate: bytes.readUInt32LE(24),
    byteRate: bytes.readUInt32LE(28),
    blockAlign: bytes.readUInt16LE(32),
    bits: bytes.readUInt16LE(34),
    dataSize: bytes.readUInt32LE(40),
  };
  assert.deepEqual(
    { ...header, riffSize: undefined, dataSize: undefined },
    { riffSize: undefined, fmtSize: 16, formatTag: 1, channels: 2, sampleRate: 48000, byteRate: 192000, blockAlign: 4, bits: 16, dataSize: undefined });
  assert.equal(header.dataSize, bytes.length - 44, 'the data length in the header is the file\'s');
  assert.equal(header.riffSize, bytes.length - 8);
  assert.equal(header.dataSize % 4, 0, 'whole frames');
  return { header, data: bytes.subarray(44) };
}

function assertOneLine(text, pattern) {
  const lines = text.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, `one line expected, got: ${JSON.stringify(text)}`);
  assert.match(lines[0], pattern);
}

describe('vrin-app-audio record: wrong command lines', () => {
  const cases = [
    [[], /no command given/],
    [['play', 'x.wav'], /unknown command 'play'/],
    [['record', '--pid', '5'], /no output file given/],
    [['record', '--pid', '5', 'a.wav', 'b.wav'], /one output file expected/],
    [['record', 'OUT'], /either --pid or --window/],
    [['record', '--pid', '5', '--window', 'w:1', 'OUT'], /either --pid or --window/],
    [['record', '--pid', 'abc', 'OUT'], /invalid --pid 'abc'/],
    [['record', '--pid', '0', 'OUT'], /invalid --pid '0'/],
    [['record', '--pid', '1.5', 'OUT'], /invalid --pid '1.5'/],
    [['record', '--pid', '4294967296', 'OUT'], /invalid --pid/],
    [['record', '--pid', '5', '--seconds', '0', 'OUT'], /invalid --seconds '0'/],
    [['record', '--pid', '5', '--seconds', 'ten', 'OUT'], /invalid --seconds 'ten'/],
    [['record', '--pid', '5', '--loud', 'OUT'], /Unknown option '--loud'/],
  ];
  for (const [args, message] of cases) {
    it(`${JSON.stringify(args)} exits 2 with one line`, async () => {
      const out = outFile();
      const { code, stderr, stdout } = await run(['--simulate', ...args.map((a) => (a === 'OUT' ? out : a))]);
      assert.equal(code, 2);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: .*${message.source}.*--help`));
      assert.equal(stdout, '');
      assert.ok(!fs.existsSync(out), 'no file is written');
    });
  }

  it('--help describes the command on stdout, without the test-only flag', async () => {
    const { code, stdout } = await run(['--help']);
    assert.equal(code, 0);
    assert.match(stdout, /^Usage: vrin-app-audio record/);
    assert.doesNotMatch(stdout, /simulate/);
  });
});

describe('vrin-app-audio record: failures', () => {
  const cases = [
    ['a window that resolves to no process', ['--window', 'window:99:0'], {}, /window 'window:99:0' belongs to no process/],
    ['a start the engine refuses', ['--pid', '777'], { configure: { activation: 'refuse' } },
      /cannot record process 777: ActivateAudioInterfaceAsync failed/],
    ['a failed activation', ['--pid', '777'], { configure: { activation: 'activation-fails' } },
      /cannot record process 777: activate result failed/],
    ['a failed Initialize', ['--pid', '777'], { configure: { initialize: 0x80004005 | 0 } },
      /cannot record process 777: Initialize failed/],
  ];
  for (const [name, args, sim, message] of cases) {
    it(`${name}: exits 1 with one line and writes nothing`, async () => {
      const out = outFile();
      const { code, stderr } = await run(['record', '--simulate', ...args, out], { sim });
      assert.equal(code, 1);
      assertOneLine(stderr, new RegExp(`^vrin-app-audio: ${message.source}$`));
      assert.ok(!fs.existsSync(out));
    });
  }

  it('an output file it cannot create: exits 1 with one line', async () => {
    const out = path.join(dir, 'missing-folder', 'x.wav');
    const { code, stderr } = await run(['record', '--simulate', '--pid', '7', out]);
    assert.equal(code, 1);
    assertOneLine(stderr, /^vrin-app-audio: cannot write '.*x\.wav': ENOENT/);
  });

  it('an output that runs out of space: exits 1 with one line', { skip: !fs.existsSync('/dev/full') }, async () => {
    const { code, stderr } = await run(['record', '--simulate', '--pid', '7', '--seconds', '1', '/dev/full']);
    assert.equal(code, 1);
    assertOneLine(stderr.replace(/^recording .*\n/, ''), /^vrin-app-audio: cannot write '\/dev\/full': ENOSPC/);
  });
});

describe('vrin-app-audio record: recordings', () => {
  it('--seconds 1 writes exactly one second of the tone', async () => {
    const out = outFile();
    const { code, stderr } = await run(['record', '--simulate', '--pid', '777', '--seconds', '1', out]);
    assert.equal(code, 0, stderr);
    const { header, data } = readWav(out);
    assert.equal(header.dataSize, 192000);
    const [left, right] = peaks(data, 2);
    assert.equal(dbfs(left).toFixed(1), '-6.0', 'the tone, not silence');
    assert.equal(right, left);
    assert.match(stderr, /wrote .*: 1\.00 s of audio, 192044 bytes\n$/);
  });

  it('--window records the process that owns the window', async () => {
    const out = outFile();
    const sim = { windows: [['12345', 777]] };
    const { code, stderr } = await run(['record', '--simulate', '--window', 'window:12345:0', '--seconds', '0.2', out], { sim });
    assert.equal(code, 0, stderr);
    assert.match(stderr, /recording process 777/);
    assert.equal(readWav(out).header.dataSize, 0.2 * 192000);
  });

  it('Ctrl-C stops the recording and leaves a valid WAV, reporting plain lines when not on a terminal', async () => {
    const out = outFile();
    const { child, result } = start(['record', '--simulate', '--pid', '777', out]);
    // The first progress line comes after a second of recording.
    await new Promise((resolve) => child.stderr.on('data', () => /bytes/.test(result.stderr) && resolve()));
    child.kill('SIGINT');
    const { code, stderr } = await result.done;
    assert.equal(code, 0, stderr);
    const { header } = readWav(out);
    const shown = Number(/(\d+) bytes/.exec(stderr)[1]);
    assert.ok(shown > 0 && header.dataSize >= shown, 'all that was recorded before the signal');
    assert.match(stderr, /^\d\d:\d\d\.\d {2}\d+ bytes {2}peak L -6\.0 R -6\.0 dBFS$/m);
    assert.match(stderr, /stopped; wrote /);
    assert.doesNotMatch(stderr, /[\r\x1b]/, 'no terminal control codes');
  });
});

describe('level meter', () => {
  const frames = (...samples) => Buffer.from(Int16Array.from(samples).buffer);
  const cases = [
    ['silence', frames(0, 0, 0, 0), [-Infinity, -Infinity]],
    ['full scale, negative', frames(-32768, 0, 0, 0), [0, -Infinity]],
    ['half scale on the right', frames(0, 16384, 0, -16384), [-Infinity, -6.02]],
    ['the larger magnitude of each channel', frames(100, -3277, -8192, 3000), [-12.04, -20]],
  ];
  for (const [name, pcm, expected] of cases) {
    it(`peaks in dBFS: ${name}`, () => {
      const levels = peaks(pcm, 2).map((p) => (p === 0 ? -Infinity : Number(dbfs(p).toFixed(2))));
      assert.deepEqual(levels, expected);
    });
  }

  it('raises the peaks carried over from earlier chunks', () => {
    assert.deepEqual(peaks(frames(8192, 0), 2, [0.5, 0.1]), [0.5, 0.1]);
    assert.deepEqual(peaks(frames(-32768, 0), 2, [0.5, 0.1]), [1, 0.1]);
  });
});
