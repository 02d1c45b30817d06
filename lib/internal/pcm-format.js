'use strict';
// The PCM format value that captures, the WAV writer and the level meter share:
// { sampleRate, channels, bits, sampleFormat }, samples interleaved and little-endian.
// sampleFormat 's16' is signed 16-bit integers, 'f32' 32-bit IEEE float; a format without
// sampleFormat is s16.

const BITS_OF = Object.freeze({ s16: 16, f32: 32 });
const SAMPLE_FORMATS = Object.freeze(Object.keys(BITS_OF));

/**
 * The sample format that `format` describes, or null when it names none or its `bits` disagree.
 * `bits` may be left out.
 */
function sampleFormatOf(format) {
  const sampleFormat = format.sampleFormat === undefined ? 's16' : format.sampleFormat;
  if (typeof sampleFormat !== 'string' || !Object.hasOwn(BITS_OF, sampleFormat)) return null;
  if (format.bits !== undefined && format.bits !== BITS_OF[sampleFormat]) return null;
  return sampleFormat;
}

// The format of the module's four functions, and of a capture given no format options.
const DEFAULT_FORMAT = Object.freeze({ sampleRate: 48000, channels: 2, bits: 16, sampleFormat: 's16' });

/** A delivered format as the one value: with its sampleFormat, whatever named it. */
function formatValue(format) {
  const { sampleRate, channels } = format;
  const sampleFormat = sampleFormatOf(format) || (format.bits === BITS_OF.f32 ? 'f32' : 's16');
  return Object.freeze({ sampleRate, channels, bits: BITS_OF[sampleFormat], sampleFormat });
}

module.exports = { BITS_OF, SAMPLE_FORMATS, DEFAULT_FORMAT, sampleFormatOf, formatValue };
