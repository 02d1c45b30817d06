'use strict';
// Levels of interleaved little-endian samples, signed 16-bit or 32-bit float, per channel, in
// dBFS: the peak, and the RMS measured against a full-scale square wave (a full-scale sine reads
// -3.0 dBFS).
const { BITS_OF, sampleFormatOf } = require('./internal/pcm-format.js');

// What one sample's value is, as a fraction of full scale, is the view's value over this.
const FULL_SCALE = Object.freeze({ s16: 32768, f32: 1 });
const VIEW = Object.freeze({ s16: Int16Array, f32: Float32Array });

/** A fraction of full scale in dBFS: 0 for full scale, -Infinity for silence. */
function dbfs(fraction) {
  return 20 * Math.log10(fraction);
}

function invalidOption(message) {
  const error = new RangeError(message);
  error.code = 'ERR_INVALID_OPTION';
  return error;
}

function describe(value) {
  return typeof value === 'string' ? `'${value}'` : String(value);
}

// { channels, sampleFormat } of a format value (sampleRate is not needed, bits may be left out).
function meterFormat(format) {
  if (format === null || typeof format !== 'object') {
    throw invalidOption(`the format must be an object such as { channels: 2, sampleFormat: 's16' }, not ${describe(format)}`);
  }
  const { channels = 2 } = format;
  if (!Number.isInteger(channels) || channels < 1) {
    throw invalidOption(`channels must be a whole number from 1, not ${describe(channels)}`);
  }
  const sampleFormat = sampleFormatOf(format);
  if (sampleFormat === null) {
    throw invalidOption(`sampleFormat must be 's16' (bits 16, the default) or 'f32' (bits 32), not ${describe(format.sampleFormat)} with bits ${describe(format.bits)}`);
  }
  return { channels, sampleFormat };
}

// Accumulates levels over any number of chunks until take() reads and clears them. A chunk may
// end anywhere, inside a sample too: the bytes of a sample cut in two wait for the next chunk.
class LevelMeter {
  #channels;
  #sampleFormat;
  #sampleBytes;
  #peak;
  #sumOfSquares;
  #count;
  #next = 0;
  #partial;
  #partialBytes = 0;

  /** @param {{ channels?: number, sampleFormat?: 's16' | 'f32', bits?: number }} [format] */
  constructor(format = {}) {
    const { channels, sampleFormat } = meterFormat(format);
    this.#channels = channels;
    this.#sampleFormat = sampleFormat;
    this.#sampleBytes = BITS_OF[sampleFormat] / 8;
    this.#partial = Buffer.alloc(this.#sampleBytes);
    this.#peak = new Array(channels).fill(0);
    this.#sumOfSquares = new Array(channels).fill(0);
    this.#count = new Array(channels).fill(0);
  }

  /** @param {Buffer | Uint8Array} pcm */
  add(pcm) {
    const rest = this.#partialBytes > 0 ? this.#completePartial(pcm) : pcm;
    const cut = rest.length % this.#sampleBytes;
    if (cut === 0) {
      this.#addSamples(this.#samplesOf(rest));
    } else {
      this.#addSamples(this.#samplesOf(rest.subarray(0, rest.length - cut)));
      this.#keepPartial(rest.subarray(rest.length - cut));
    }
    return this;
  }

  /** The levels since the last take(), one `{ peak, rms }` per channel in dBFS; then clears. */
  take() {
    const fullScale = FULL_SCALE[this.#sampleFormat];
    const levels = this.#peak.map((peak, channel) => ({
      peak: dbfs(peak / fullScale),
      rms: this.#count[channel] === 0 ? -Infinity
        : dbfs(Math.sqrt(this.#sumOfSquares[channel] / this.#count[channel]) / fullScale),
    }));
    this.#peak.fill(0);
    this.#sumOfSquares.fill(0);
    this.#count.fill(0);
    return levels;
  }

  // The sample begun in the last chunk, finished by this one's first bytes; answers the rest.
  #completePartial(pcm) {
    const needed = Math.min(this.#sampleBytes - this.#partialBytes, pcm.length);
    this.#partial.set(pcm.subarray(0, needed), this.#partialBytes);
    this.#partialBytes += needed;
    if (this.#partialBytes === this.#sampleBytes) {
      this.#addSamples(this.#samplesOf(this.#partial));
      this.#partialBytes = 0;
    }
    return pcm.subarray(needed);
  }

  #keepPartial(bytes) {
    this.#partial.set(bytes, this.#partialBytes);
    this.#partialBytes += bytes.length;
  }

  #samplesOf(bytes) {
    const View = VIEW[this.#sampleFormat];
    // A view needs its element's alignment; a copy serves a Buffer that lacks it.
    const aligned = bytes.byteOffset % View.BYTES_PER_ELEMENT === 0 ? bytes : Uint8Array.from(bytes);
    return new View(aligned.buffer, aligned.byteOffset, aligned.length / View.BYTES_PER_ELEMENT);
  }

  #addSamples(samples) {
    const channels = this.#channels;
    const peak = this.#peak;
    const sumOfSquares = this.#sumOfSquares;
    const count = this.#count;
    let channel = this.#next;
    for (let i = 0; i < samples.length; i += 1) {
      const value = samples[i];
      // NaN in float samples is no level: every comparison with it is false.
      if (value === value) {
        const magnitude = value < 0 ? -value : value;
        if (magnitude > peak[channel]) peak[channel] = magnitude;
        sumOfSquares[channel] += value * value;
        count[channel] += 1;
      }
      channel = channel + 1 === channels ? 0 : channel + 1;
    }
    this.#next = channel;
  }
}

/**
 * The peak and RMS level of each channel of `pcm`, in dBFS (-Infinity for silence). `format` is
 * the samples' format value (such as a capture stream's `format`) or, for s16, a channel count.
 * @param {Buffer | Uint8Array} pcm
 * @param {number | { channels?: number, sampleFormat?: 's16' | 'f32', bits?: number }} [format]
 */
function measureLevels(pcm, format = 2) {
  return new LevelMeter(typeof format === 'object' ? format : { channels: format }).add(pcm).take();
}

module.exports = { measureLevels, LevelMeter, dbfs };
