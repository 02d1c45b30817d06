'use strict';
// The command's live meter, run in this process on the simulated engine: drawn on a terminal,
// and on anything else not even measured.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Writable } = require('node:stream');

const root = path.join(__dirname, '..', '..');
const sim = require(path.join(root, 'sim'));
const { main } = require(path.join(root, 'lib', 'cli.js'));
const { LevelMeter } = require(path.join(root, 'lib', 'level.js'));

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-meter-'));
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

async function record(stderr) {
  const out = path.join(dir, `${stderr.isTTY ? 'tty' : 'plain'}.wav`);
  const args = ['record', '--pid', String(process.pid), '--seconds', '0.5', out];
  const status = await main(args, { stderr, native: sim.addon, capture: sim.capture, sessions: sim.sessions });
  assert.equal(status, 0, stderr.text);
}

describe('record\'s meter', () => {
  it('on a terminal: one line redrawn in place with the elapsed time, the bytes and each channel\'s peak', async () => {
    const stderr = stderrStream(true);
    const measured = await countingMeasures(() => record(stderr));
    assert.ok(measured > 0);
    assert.match(stderr.text, /\r\x1b\[K\d\d:\d\d\.\d {2}\d+ bytes {2}L {2}-6\.0 R {2}-6\.0 dBFS {2}\[#{18}-{2}\]/);
    assert.match(stderr.text, /\r\x1b\[Kwrote .*: 0\.50 s of audio, 96044 bytes\n$/, 'the line is cleared at the end');
  });

  it('off a terminal: no level is measured, and only the first and the last line are written', async () => {
    const stderr = stderrStream(false);
    const measured = await countingMeasures(() => record(stderr));
    assert.equal(measured, 0);
    assert.match(stderr.text, /^recording process \d+ into .*; Ctrl-C stops\nwrote .*: 0\.50 s of audio, 96044 bytes\n$/);
  });
});
