'use strict';
// WAV: the header of 16-bit PCM and of 32-bit float, and a Writable that streams samples into a
// WAV file or stream.
const fs = require('node:fs');
const { Writable } = require('node:stream');
const { CaptureError, invalidArgument } = require('./internal/errors.js');
const { BITS_OF, DEFAULT_FORMAT, sampleFormatOf } = require('./internal/pcm-format.js');

const WAVE_FORMAT_PCM = 1;
const WAVE_FORMAT_IEEE_FLOAT = 3;
// Plain PCM: RIFF, fmt (16 bytes), data. Float is not PCM, so its fmt chunk carries cbSize and a
// fact chunk gives the length in frames.
const PCM_HEADER_BYTES = 44;
const FLOAT_HEADER_BYTES = 58;
// The RIFF size field is 32 bits and counts the header past its first 8 bytes, the data and the
// pad byte that follows data of odd length: this much data fits behind either header.
const MAX_DATA_BYTES = 0xffffffff - (FLOAT_HEADER_BYTES - 8) - 1;
// The sizes of a stream whose length is not known when its header is written: read to its end.
const STREAMING_SIZE = 0xffffffff;

const O_APPEND = 0o2000;

const isWhole = (n, min, max) => Number.isInteger(n) && n >= min && n <= max;

// The format as the header needs it, or a RangeError that says what it may be.
function checkFormat(format) {
  const sampleFormat = format !== null && typeof format === 'object' ? sampleFormatOf(format) : null;
  const valid = sampleFormat !== null && isWhole(format.sampleRate, 1, 0xffffffff) &&
    isWhole(format.channels, 1, 0xffff) &&
    format.sampleRate * format.channels * (BITS_OF[sampleFormat] / 8) <= 0xffffffff;
  if (!valid) {
    throw invalidArgument('ERR_INVALID_FORMAT', 'format', format,
      '{ sampleRate, channels, bits, sampleFormat } with whole positive numbers and sampleFormat ' +
      "'s16' (bits 16, the default) or 'f32' (bits 32)");
  }
  return { sampleRate: format.sampleRate, channels: format.channels, sampleFormat, bits: BITS_OF[sampleFormat] };
}

function headerBytesOf({ sampleFormat }) {
  return sampleFormat === 'f32' ? FLOAT_HEADER_BYTES : PCM_HEADER_BYTES;
}

// Chunks are written one after the other: `at` is where the next one goes.
function header(format, riffSize, dataSize, frameCount) {
  const { sampleRate, channels, bits, sampleFormat } = format;
  const blockAlign = (channels * bits) / 8;
  const isFloat = sampleFormat === 'f32';
  const bytes = Buffer.alloc(headerBytesOf(format));
  bytes.write('RIFF', 0, 'ascii');
  bytes.writeUInt32LE(riffSize, 4);
  bytes.write('WAVE', 8, 'ascii');
  bytes.write('fmt ', 12, 'ascii');
  bytes.writeUInt32LE(isFloat ? 18 : 16, 16);
  bytes.writeUInt16LE(isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM, 20);
  bytes.writeUInt16LE(channels, 22);
  bytes.writeUInt32LE(sampleRate, 24);
  bytes.writeUInt32LE(sampleRate * blockAlign, 28);
  bytes.writeUInt16LE(blockAlign, 32);
  bytes.writeUInt16LE(bits, 34);
  let at = 36;
  if (isFloat) {
    bytes.writeUInt16LE(0, 36); // cbSize: nothing follows
    bytes.write('fact', 38, 'ascii');
    bytes.writeUInt32LE(4, 42);
    bytes.writeUInt32LE(frameCount, 46);
    at = 50;
  }
  bytes.write('data', at, 'ascii');
  bytes.writeUInt32LE(dataSize, at + 4);
  return bytes;
}

function sizedHeader(format, dataBytes) {
  const blockAlign = (format.channels * format.bits) / 8;
  // An odd data chunk is followed by a pad byte, which the RIFF size counts.
  const riffSize = headerBytesOf(format) - 8 + dataBytes + (dataBytes % 2);
  return header(format, riffSize, dataBytes, Math.floor(dataBytes / blockAlign));
}

function streamHeader(format) {
  return header(format, STREAMING_SIZE, STREAMING_SIZE, STREAMING_SIZE);
}

/**
 * The header of a WAV file whose data, `dataBytes` long, follows it: 44 bytes for s16, 58 for
 * f32.
 * @param {{ sampleRate: number, channels: number, bits?: number, sampleFormat?: 's16' | 'f32' }} format
 * @param {number} dataBytes
 */
function wavHeader(format, dataBytes) {
  const checked = checkFormat(format);
  if (!isWhole(dataBytes, 0, MAX_DATA_BYTES)) {
    throw invalidArgument('ERR_INVALID_OPTION', 'dataBytes', dataBytes, `a whole number from 0 to ${MAX_DATA_BYTES}`);
  }
  return sizedHeader(checked, dataBytes);
}

/** The header of a WAV stream of unknown length, which players read to its end. */
function wavStreamHeader(format) {
  return streamHeader(checkFormat(format));
}

function tooLarge() {
  return new CaptureError('ERR_WAV_TOO_LARGE', `a WAV file holds at most ${MAX_DATA_BYTES} bytes of data`);
}

// Writes all of buffer at position (null: at the file's offset, which it moves), however the
// system splits it.
function writeAll(fd, buffer, position, callback) {
  fs.write(fd, buffer, 0, buffer.length, position, (error, written) => {
    if (error) return callback(error);
    if (written === buffer.length) return callback(null);
    return writeAll(fd, buffer.subarray(written), position === null ? null : position + written, callback);
  });
}

// Only Linux says whether an open file appends, where a positioned write appends too.
function appends(fd) {
  if (process.platform !== 'linux') return false;
  try {
    const flags = /^flags:\s*([0-7]+)$/m.exec(fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'latin1'));
    return flags === null || (parseInt(flags[1], 8) & O_APPEND) !== 0;
  } catch {
    return true;
  }
}

// The descriptor of a Writable that writes into a regular file that is still empty and is
// written at its offset (standard output sent to a file by "> out.wav"), else null: the header
// at the file's start can then be rewritten, as a file writer does.
function emptyFileOf(target) {
  const { fd } = target;
  if (!Number.isInteger(fd) || fd < 0 || target.writableLength > 0) return null;
  if (typeof target.flags === 'string' && target.flags.includes('a')) return null;
  let stats;
  try {
    stats = fs.fstatSync(fd);
  } catch {
    return null;
  }
  return stats.isFile() && stats.size === 0 && !appends(fd) ? fd : null;
}

// Into a file: the header first, rewritten after every write, so that the file is a valid WAV
// of what it holds at every moment, also when the process is stopped before it ends. The data
// goes at the file's offset and the header at its start, so that whatever else writes to the
// descriptor afterwards follows the data. Where the file cannot be rewritten (a pipe or a
// device), the header carries the streaming sizes.
class WavFileWriter extends Writable {
  #path;
  #format;
  #fd;
  // The Writable whose descriptor this writes into, to end at the end, or null.
  #owner;
  #ownsFd;
  #seekable;
  #pendingHeader = null;
  #dataBytes = 0;

  constructor({ path, fd = null, owner = null }, format, options) {
    super(options);
    this.#path = path;
    this.#fd = fd;
    this.#owner = owner;
    this.#ownsFd = fd === null;
    this.#seekable = fd !== null;
    this.#format = format;
  }

  get dataBytes() {
    return this.#dataBytes;
  }

  get maxDataBytes() {
    // A path is taken for a file until it is found to be a pipe or a device.
    return this.#seekable || this.#fd === null ? MAX_DATA_BYTES : Infinity;
  }

  _construct(callback) {
    if (this.#fd !== null) return writeAll(this.#fd, sizedHeader(this.#format, 0), null, callback);
    return fs.open(this.#path, 'w', (openError, fd) => {
      if (openError) return callback(openError);
      this.#fd = fd;
      return fs.fstat(fd, (statError, stats) => {
        if (statError) return callback(statError);
        this.#seekable = stats.isFile();
        if (!this.#seekable) {
          this.#pendingHeader = streamHeader(this.#format);
          return callback(null);
        }
        return writeAll(fd, sizedHeader(this.#format, 0), null, callback);
      });
    });
  }

  _write(chunk, _encoding, callback) {
    if (!this.#seekable) {
      this.#dataBytes += chunk.length;
      return writeAll(this.#fd, this.#withPendingHeader(chunk), null, callback);
    }
    if (this.#dataBytes + chunk.length > MAX_DATA_BYTES) return callback(tooLarge());
    return writeAll(this.#fd, chunk, null, (error) => {
      if (error) return callback(error);
      this.#dataBytes += chunk.length;
      // The data first, then the sizes: a file cut in between only has data past its sizes.
      return writeAll(this.#fd, sizedHeader(this.#format, this.#dataBytes), 0, callback);
    });
  }

  _writev(entries, callback) {
    this._write(Buffer.concat(entries.map((entry) => entry.chunk)), 'buffer', callback);
  }

  _final(callback) {
    const done = (error) => (error ? callback(error) : this.#endOwner(callback));
    if (!this.#seekable) return writeAll(this.#fd, this.#withPendingHeader(Buffer.alloc(0)), null, done);
    if (this.#dataBytes % 2 === 0) return done(null);
    return writeAll(this.#fd, Buffer.alloc(1), null, done);
  }

  // Like pipe(): standard output and error are never ended.
  #endOwner(callback) {
    const owner = this.#owner;
    if (owner === null || owner === process.stdout || owner === process.stderr) return callback(null);
    owner.once('finish', () => callback(null));
    owner.end();
    return undefined;
  }

  // A reader that probes a pipe finds the header and the first data in one piece.
  #withPendingHeader(chunk) {
    if (this.#pendingHeader === null) return chunk;
    const joined = Buffer.concat([this.#pendingHeader, chunk]);
    this.#pendingHeader = null;
    return joined;
  }

  _destroy(error, callback) {
    if (this.#fd === null || !this.#ownsFd) return callback(error);
    const fd = this.#fd;
    this.#fd = null;
    return fs.close(fd, (closeError) => callback(error || closeError));
  }
}

// Into a stream (a pipe, standard output, a socket): the streaming header, then the samples.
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
    this.#header = streamHeader(format);
    this.#destination.on('error', (error) => this.destroy(error));
  }

  get dataBytes() {
    return this.#dataBytes;
  }

  get maxDataBytes() {
    return Infinity;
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

function isWritable(target) {
  return target !== null && typeof target === 'object' && typeof target.write === 'function' &&
    typeof target.on === 'function';
}

/**
 * A Writable of samples in `format` (default: the capture's) that writes a WAV file at `target`,
 * a path, or into `target`, a Writable: a WAV stream, or where it writes into an empty regular
 * file (standard output sent to a file), a WAV file.
 * @param {string | URL | NodeJS.WritableStream} target
 * @param {{ sampleRate: number, channels: number, bits?: number, sampleFormat?: 's16' | 'f32' }} [format]
 * @param {{ end?: boolean, highWaterMark?: number }} [options]
 */
function createWavWriter(target, format = DEFAULT_FORMAT, options = {}) {
  const checked = checkFormat(format);
  const { highWaterMark } = options;
  if (typeof target === 'string' || target instanceof URL) {
    return new WavFileWriter({ path: target }, checked, { highWaterMark });
  }
  if (!isWritable(target)) {
    throw invalidArgument('ERR_INVALID_OPTION', 'target', target, 'a file path or a Writable');
  }
  const fd = emptyFileOf(target);
  if (fd === null) return new WavStreamWriter(target, checked, options);
  const owner = options.end === false ? null : target;
  return new WavFileWriter({ fd, owner }, checked, { highWaterMark });
}

module.exports = { wavHeader, wavStreamHeader, createWavWriter, WAV_MAX_DATA_BYTES: MAX_DATA_BYTES };
