'use strict';
// The level meter: peak and RMS per channel, in dBFS.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { measureLevels, LevelMeter } = require(path.join(__dirname, '..', '..', 'lib', 'level.js'));

const pcm = (...samples) => Buffer.from(Int16Array.from(samples).buffer);
const f32 = (...samples) => Buffer.from(Float32Array.from(samples).buffer);
const STEREO_F32 = { sampleRate: 48000, channels: 2, bits: 32, sampleFormat: 'f32' };
const round = (db) => Number(db.toFixed(2)) + 0; // + 0: -0 reads as 0
const rounded = (levels) => levels.map(({ peak, rms }) => [round(peak), round(rms)]);

// A sine of amplitude `fraction` on the left, silence on the right, whole periods of 48 samples.
function sineLeft(fraction, frames = 4800, View = Int16Array) {
  const fullScale = View === Int16Array ? 32767 : 1;
  const samples = new View(frames * 2);
  for (let i = 0; i < frames; i++) samples[2 * i] = Math.round(fraction * fullScale * Math.sin((2 * Math.PI * i) / 48) * 1e6) / 1e6;
  return Buffer.from(samples.buffer);
}

function inChunks(meter, bytes, size) {
  for (let at = 0; at < bytes.length; at += size) meter.add(bytes.subarray(at, at + size));
  return meter.take();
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

  const floatCases = [
    ['full-scale float on the left', f32(1, 0, -1, 0), [[0, 0], [-Infinity, -Infinity]]],
    ['float past full scale reads above 0 dBFS', f32(2, 0.5), [[6.02, 6.02], [-6.02, -6.02]]],
    ['a full-scale float sine', sineLeft(1, 4800, Float32Array), [[0, -3.01], [-Infinity, -Infinity]]],
    ['NaN is no level', f32(NaN, 0.25, 0.5, NaN), [[-6.02, -6.02], [-12.04, -12.04]]],
  ];
  for (const [name, samples, expected] of floatCases) {
    it(`${name}: [peak, rms] per channel`, () => {
      assert.deepEqual(rounded(measureLevels(samples, STEREO_F32)), expected);
    });
  }

  it('takes the format value: mono, s16 by default, bits alone', () => {
    assert.deepEqual(rounded(measureLevels(f32(0.5, -0.25), { channels: 1, sampleFormat: 'f32' })), [[-6.02, -8.06]]);
    assert.deepEqual(rounded(measureLevels(pcm(16384, 0), { sampleRate: 48000, channels: 2, bits: 16 })), [[-6.02, -6.02], [-Infinity, -Infinity]]);
    for (const format of [{ sampleFormat: 'f32', bits: 16 }, { bits: 32 }, { sampleFormat: 'u8' }, null]) {
      assert.throws(() => measureLevels(pcm(1, 2), format), { name: 'RangeError', code: 'ERR_INVALID_OPTION' });
    }
  });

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

  it('over chunks that end inside samples, of every format, keeps each channel apart', () => {
    // Odd-sized chunks cut samples in two: a byte carried over wrongly shifts every later sample.
    const cases = [
      [{ channels: 2 }, sineLeft(1, 480), [1, 3, 5]],
      [STEREO_F32, sineLeft(1, 480, Float32Array), [3, 5, 7]],
      [{ channels: 1, sampleFormat: 'f32' }, f32(0.5, -0.25, 0.125), [1, 3]],
    ];
    for (const [format, bytes, chunkSizes] of cases) {
      const expected = measureLevels(bytes, format);
      for (const size of chunkSizes) {
        assert.deepEqual(inChunks(new LevelMeter(format), bytes, size), expected, `${JSON.stringify(format)} in ${size}-byte chunks`);
      }
    }
    assert.equal(inChunks(new LevelMeter(), sineLeft(1, 480), 3)[1].peak, -Infinity, 'the right channel stays silent');
  });
});
