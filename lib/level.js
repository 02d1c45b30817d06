'use strict';
// Levels of interleaved signed 16-bit little-endian PCM, per channel, in dBFS: the peak, and the
// RMS measured against a full-scale square wave (a full-scale sine reads -3.0 dBFS).

const FULL_SCALE = 32768;

/** A fraction of full scale in dBFS: 0 for full scale, -Infinity for silence. */
function dbfs(fraction) {
  return 20 * Math.log10(fraction);
}

function samplesOf(pcm) {
  const whole = pcm.length - (pcm.length % 2);
  // A view needs 2-byte alignment; a copy serves a Buffer that lacks it.
  const bytes = pcm.byteOffset % 2 === 0 ? pcm : Buffer.from(pcm);
  return new Int16Array(bytes.buffer, bytes.byteOffset, whole / 2);
}

function checkChannels(channels) {
  if (!Number.isInteger(channels) || channels < 1) {
    const error = new RangeError(`channels must be a whole number from 1, not ${String(channels)}`);
    error.code = 'ERR_INVALID_OPTION';
    throw error;
  }
}

// Accumulates levels over any number of chunks until take() reads and clears them. A chunk may
// end inside a frame: the next chunk goes on with the channel that follows.
class LevelMeter {
  #channels;
  #peak;
  #sumOfSquares;
  #count;
  #next = 0;

  /** @param {{ channels?: number }} [options] */
  constructor({ channels = 2 } = {}) {
    checkChannels(channels);
    this.#channels = channels;
    this.#peak = new Array(channels).fill(0);
    this.#sumOfSquares = new Array(channels).fill(0);
    this.#count = new Array(channels).fill(0);
  }

  /** @param {Buffer | Uint8Array} pcm */
  add(pcm) {
    const samples = samplesOf(pcm);
    const channels = this.#channels;
    for (let i = 0; i < samples.length; i += 1) {
      const channel = (this.#next + i) % channels;
      const value = samples[i];
      const magnitude = value < 0 ? -value : value;
      if (magnitude > this.#peak[channel]) this.#peak[channel] = magnitude;
      this.#sumOfSquares[channel] += value * value;
      this.#count[channel] += 1;
    }
    this.#next = (this.#next + samples.length) % channels;
    return this;
  }

  /** The levels since the last take(), one `{ peak, rms }` per channel in dBFS; then clears. */
  take() {
    const levels = this.#peak.map((peak, channel) => ({
      peak: dbfs(peak / FULL_SCALE),
      rms: this.#count[channel] === 0 ? -Infinity : dbfs(Math.sqrt(this.#sumOfSquares[channel] / this.#count[channel]) / FULL_SCALE),
    }));
    this.#peak.fill(0);
    this.#sumOfSquares.fill(0);
    this.#count.fill(0);
    return levels;
  }
}

/**
 * The peak and RMS level of each channel of `pcm`, in dBFS (-Infinity for silence).
 * @param {Buffer | Uint8Array} pcm
 * @param {number} [channels]
 */
function measureLevels(pcm, channels = 2) {
  return new LevelMeter({ channels }).add(pcm).take();
}

module.exports = { measureLevels, LevelMeter, dbfs };
