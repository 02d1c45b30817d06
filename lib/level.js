'use strict';
// Peak levels of interleaved signed 16-bit little-endian PCM, for the recorder's meter.

const FULL_SCALE = 32768;

/**
 * Largest magnitude of each channel, as a fraction of full scale (0 to 1).
 * @param {Buffer} pcm
 * @param {number} channels
 * @param {number[]} [into] peaks so far, raised in place
 * @returns {number[]}
 */
function peaks(pcm, channels, into = new Array(channels).fill(0)) {
  const samples = Math.floor(pcm.length / 2);
  for (let i = 0; i < samples; i += 1) {
    const magnitude = Math.abs(pcm.readInt16LE(i * 2)) / FULL_SCALE;
    const channel = i % channels;
    if (magnitude > into[channel]) into[channel] = magnitude;
  }
  return into;
}

/** A fraction of full scale in dBFS: 0 for full scale, -Infinity for silence. */
function dbfs(fraction) {
  return 20 * Math.log10(fraction);
}

module.exports = { peaks, dbfs };
