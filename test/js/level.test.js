'use strict';
// The level meter: peak and RMS per channel, in dBFS.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { measureLevels, LevelMeter } = require(path.join(__dirname, '..', '..', 'lib', 'level.js'));

const pcm = (...samples) => Buffer.from(Int16Array.from(samples).buffer);
const round = (db) => Number(db.toFixed(2)) + 0; // + 0: -0 reads as 0
const rounded = (levels) => levels.map(({ peak, rms }) => [round(peak), round(rms)]);

// A sine of amplitude `fraction` on the left, silence on the right, whole periods of 48 samples.
function sineLeft(fraction, frames = 4800) {
  const samples = new Int16Array(frames * 2);
  for (let i = 0; i < frames; i++) samples[2 * i] = Math.round(fraction * 32767 * Math.sin((2 * Math.PI * i) / 48));
  return Buffer.from(samples.buffer);
}

describe('measureLevels', () => {
  const cases = [
    ['silence', pcm(0, 0, 0, 0), [[-Infinity, -Infinity], [-Infinity, -Infinity]]],
    ['no samples at all', pcm(), [[-Infinity, -Infinity], [-Infinity, -Infinity]]],
    ['negative full scale on the left', pcm(-32768, 0, -32768, 0), [[0, 0], [-Infinity, -Infinity]]],
    ['the larger magnitude of each channel', pcm(100, -3277, -8192, 3000), [[-12.04, -15.05], [-20, -20.37]]],
    ['a full-scale sine reads 3 dB lower in RMS', sineLeft(1), [[0, -3.01], [-Infinity, -Infinity]]],
    ['a half-scale sine', sineLeft(0.5), [[-6.02, -9.03], [-Infinity, -Infinity]]],
  ];
  for (const [name, samples, expected] of cases) {
    it(`${name}: [peak, rms] per channel`, () => {
      assert.deepEqual(rounded(measureLevels(samples)), expected);
    });
  }

  it('takes any channel count', () => {
    assert.deepEqual(rounded(measureLevels(pcm(16384, 0, -32768), 3)), [[-6.02, -6.02], [-Infinity, -Infinity], [0, 0]]);
    for (const channels of [0, 1.5, '2']) {
      assert.throws(() => measureLevels(pcm(1, 2), channels), { name: 'RangeError', code: 'ERR_INVALID_OPTION' });
    }
  });
});

describe('LevelMeter', () => {
  it('over chunks that end inside frames equals one measure of the whole, then starts afresh', () => {
    const whole = Buffer.concat([sineLeft(0.5, 480), pcm(0, 32767, 0, -32768)]);
    const meter = new LevelMeter();
    for (const cut of [[0, 6], [6, 1002], [1002, whole.length]]) meter.add(whole.subarray(...cut));
    assert.deepEqual(meter.take(), measureLevels(whole));
    assert.deepEqual(rounded(meter.take()), [[-Infinity, -Infinity], [-Infinity, -Infinity]]);
  });
});
