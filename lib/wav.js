'use strict';
// The standard 44-byte header of a PCM WAV file.

/**
 * @param {{ sampleRate: number, channels: number, bits: number }} format
 * @param {number} dataBytes length of the PCM data that follows the header
 * @returns {Buffer}
 */
function wavHeader(format, dataBytes) {
  const { sampleRate, channels, bits } = format;
  const blockAlign = (channels * bits) / 8;
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16); // size of the fmt chunk
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * blockAlign, 28);
  header.writeUInt16LE(blockAlign, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(dataBytes, 40);
  return header;
}

module.exports = { wavHeader };
