'use strict';
// PCM WAV: the 44-byte header, and a Writable that streams PCM into a WAV file or stream.
const fs = require('node:fs');
const { Writable } = require('node:stream');
const { CaptureError, invalidArgument } = require('./internal/errors.js');

const HEADER_BYTES = 44;
// The RIFF size field is 32 bits and counts 36 header bytes besides the data, and the pad byte
// that follows data of odd length.
const MAX_DATA_BYTES = 0xfffffffe - 36;
// The sizes of a stream whose length is not known when its header is written: read to its end.
const STREAMING_SIZE = 0xffffffff;
const CAPTURE_FORMAT = Object.freeze({ sampleRate: 48000, channels: 2, bits: 16 });

function checkFormat(format) {
  const valid = format !== null && typeof format === 'object' &&
    [format.sampleRate, format.channels, format.bits].every((n) => Number.isInteger(n) && n > 0) &&
    format.bits % 8 === 0 && format.sampleRate * format.channels * (format.bits / 8) <= 0xffffffff;
  if (!valid) {
    throw invalidArgument('ERR_INVALID_FORMAT', 'format', format,
      '{ sampleRate, channels, bits } with positive whole numbers, bits a multiple of 8');
  }
}

function header(format, riffSize, dataSize) {
  const { sampleRate, channels, bits } = format;
  const blockAlign = (channels * bits) / 8;
  const bytes = Buffer.alloc(HEADER_BYTES);
  bytes.write('RIFF', 0, 'ascii');
  bytes.writeUInt32LE(riffSize, 4);
  bytes.write('WAVE', 8, 'ascii');
  bytes.write('fmt ', 12, 'ascii');
  bytes.writeUInt32LE(16, 16); // size of the fmt chunk
  bytes.writeUInt16LE(1, 20); // PCM
  bytes.writeUInt16LE(channels, 22);
  bytes.writeUInt32LE(sampleRate, 24);
  bytes.writeUInt32LE(sampleRate * blockAlign, 28);
  bytes.writeUInt16LE(blockAlign, 32);
  bytes.writeUInt16LE(bits, 34);
  bytes.write('data', 36, 'ascii');
  bytes.writeUInt32LE(dataSize, 40);
  return bytes;
}

/**
 * The header of a PCM WAV file whose data, `dataBytes` long, follows it.
 * @param {{ sampleRate: number, channels: number, bits: number }} format
 * @param {number} dataBytes
 */
function wavHeader(format, dataBytes) {
  checkFormat(format);
  if (!Number.isInteger(dataBytes) || dataBytes < 0 || dataBytes > MAX_DATA_BYTES) {
    throw invalidArgument('ERR_INVALID_OPTION', 'dataBytes', dataBytes, `a whole number from 0 to ${MAX_DATA_BYTES}`);
  }
  // An odd data chunk is followed by a pad byte, which the RIFF size counts.
  return header(format, 36 + dataBytes + (dataBytes % 2), dataBytes);
}

/** The header of a WAV stream of unknown length, which players read to its end. */
function wavStreamHeader(format) {
  checkFormat(format);
  return header(format, STREAMING_SIZE, STREAMING_SIZE);
}

function tooLarge() {
  return new CaptureError('ERR_WAV_TOO_LARGE', `a WAV file holds at most ${MAX_DATA_BYTES} bytes of data`);
}

// Writes all of buffer at position (null: at the current offset), however the system splits it.
function writeAll(fd, buffer, position, callback) {
  fs.write(fd, buffer, 0, buffer.length, position, (error, written) => {
    if (error) return callback(error);
    if (written === buffer.length) return callback(null);
    return writeAll(fd, buffer.subarray(written), position === null ? null : position + written, callback);
  });
}

// Into a file: the header first, rewritten after every write, so that the file is a valid WAV
// of what it holds at every moment, also when the process is stopped before it ends. Where the
// file cannot be rewritten (a pipe or a device), the header carries the streaming sizes.
class WavFileWriter extends Writable {
  #path;
  #format;
  #fd = null;
  #seekable = false;
  #pendingHeader = null;
  #dataBytes = 0;

  constructor(path, format, options) {
    super(options);
    this.#path = path;
    this.#format = format;
  }

  get dataBytes() {
    return this.#dataBytes;
  }

  _construct(callback) {
    fs.open(this.#path, 'w', (openError, fd) => {
      if (openError) return callback(openError);
      this.#fd = fd;
      return fs.fstat(fd, (statError, stats) => {
        if (statError) return callback(statError);
        this.#seekable = stats.isFile();
        if (!this.#seekable) {
          this.#pendingHeader = wavStreamHeader(this.#format);
          return callback(null);
        }
        return writeAll(fd, wavHeader(this.#format, 0), 0, callback);
      });
    });
  }

  _write(chunk, _encoding, callback) {
    if (!this.#seekable) {
      this.#dataBytes += chunk.length;
      return writeAll(this.#fd, this.#withPendingHeader(chunk), null, callback);
    }
    if (this.#dataBytes + chunk.length > MAX_DATA_BYTES) return callback(tooLarge());
    return writeAll(this.#fd, chunk, HEADER_BYTES + this.#dataBytes, (error) => {
      if (error) return callback(error);
      this.#dataBytes += chunk.length;
      // The data first, then the sizes: a file cut in between only has data past its sizes.
      return writeAll(this.#fd, wavHeader(this.#format, this.#dataBytes), 0, callback);
    });
  }

  _writev(entries, callback) {
    this._write(Buffer.concat(entries.map((entry) => entry.chunk)), 'buffer', callback);
  }

  _final(callback) {
    if (!this.#seekable) return writeAll(this.#fd, this.#withPendingHeader(Buffer.alloc(0)), null, callback);
    if (this.#dataBytes % 2 === 0) return callback(null);
    return writeAll(this.#fd, Buffer.alloc(1), HEADER_BYTES + this.#dataBytes, callback);
  }

  // A reader that probes a pipe finds the header and the first data in one piece.
  #withPendingHeader(chunk) {
    if (this.#pendingHeader === null) return chunk;
    const joined = Buffer.concat([this.#pendingHeader, chunk]);
    this.#pendingHeader = null;
    return joined;
  }

  _destroy(error, callback) {
    if (this.#fd === null) return callback(error);
    const fd = this.#fd;
    this.#fd = null;
    return fs.close(fd, (closeError) => callback(error || closeError));
  }
}

// Into a stream (a pipe, standard output, a socket): the streaming header, then the PCM.
class WavStreamWriter extends Writable {
  #destination;
  #end;
  #header;
  #dataBytes = 0;

  constructor(destination, format, { end = true, ...options } = {}) {
    super(options);
    this.#destination = destination;
    // Like pipe(): standard output and error are never ended.
    this.#end = end && destination !== process.stdout && destination !== process.stderr;
    this.#header = wavStreamHeader(format);
    this.#destination.on('error', (error) => this.destroy(error));
  }

  get dataBytes() {
    return this.#dataBytes;
  }

  _write(chunk, _encoding, callback) {
    this.#dataBytes += chunk.length;
    if (this.#destination.write(this.#withPendingHeader(chunk))) return callback(null);
    return this.#destination.once('drain', () => callback(null));
  }

  _final(callback) {
    const rest = this.#withPendingHeader(Buffer.alloc(0)); // no data is still a WAV stream
    if (rest.length > 0) this.#destination.write(rest);
    if (!this.#end) return callback(null);
    this.#destination.once('finish', () => callback(null));
    this.#destination.end();
    return undefined;
  }

  // A reader that probes the stream finds the header and the first data in one piece.
  #withPendingHeader(chunk) {
    if (this.#header === null) return chunk;
    const joined = Buffer.concat([this.#header, chunk]);
    this.#header = null;
    return joined;
  }
}

/**
 * A Writable of PCM in `format` (default: the capture's) that writes a WAV file at `target`, a
 * path, or a WAV stream into `target`, a Writable.
 * @param {string | URL | NodeJS.WritableStream} target
 * @param {{ sampleRate: number, channels: number, bits: number }} [format]
 * @param {{ end?: boolean, highWaterMark?: number }} [options]
 */
function createWavWriter(target, format = CAPTURE_FORMAT, options = {}) {
  checkFormat(format);
  if (typeof target === 'string' || target instanceof URL) {
    return new WavFileWriter(target, format, { highWaterMark: options.highWaterMark });
  }
  if (target && typeof target.write === 'function' && typeof target.on === 'function') {
    return new WavStreamWriter(target, format, options);
  }
  throw invalidArgument('ERR_INVALID_OPTION', 'target', target, 'a file path or a Writable');
}

module.exports = { wavHeader, wavStreamHeader, createWavWriter, WAV_MAX_DATA_BYTES: MAX_DATA_BYTES };
