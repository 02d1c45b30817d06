/// <reference types="node" />
import { Writable } from 'node:stream';

/**
 * The format of the samples, as a capture stream's `format` gives it: interleaved
 * little-endian, `'s16'` (signed 16-bit, bits 16; the default) or `'f32'` (32-bit IEEE float,
 * bits 32). `bits`, when given, must agree with `sampleFormat`.
 */
export interface WavFormat {
  sampleRate: number;
  channels: number;
  bits?: number;
  sampleFormat?: 's16' | 'f32';
}

/** The most bytes of data a WAV file's 32-bit sizes can describe. */
export const WAV_MAX_DATA_BYTES: number;

/**
 * The header of a WAV file whose data, `dataBytes` long, follows it: 44 bytes of PCM
 * (`WAVE_FORMAT_PCM`) for s16, 58 bytes for f32 (`WAVE_FORMAT_IEEE_FLOAT`, with the `fact`
 * chunk that gives its length in frames).
 *
 * @throws {RangeError} `ERR_INVALID_FORMAT` for a format it cannot write, or `ERR_INVALID_OPTION`
 *   for `dataBytes` that is not a whole number from 0 to {@link WAV_MAX_DATA_BYTES}.
 */
export function wavHeader(format: WavFormat, dataBytes: number): Buffer;

/** The header of a WAV stream of unknown length (its sizes 0xFFFFFFFF): read to its end. */
export function wavStreamHeader(format: WavFormat): Buffer;

export interface WavWriterOptions {
  /** For a Writable target: end it when the writer ends. Default `true`; standard output and error are never ended. */
  end?: boolean;
  highWaterMark?: number;
}

/** A Writable of samples that writes WAV: what `createWavWriter` answers. */
export interface WavWriter extends Writable {
  /** Bytes of samples written so far. */
  readonly dataBytes: number;
  /**
   * The most bytes of samples it takes: {@link WAV_MAX_DATA_BYTES} for a file whose header holds
   * the sizes, `Infinity` for a stream.
   */
  readonly maxDataBytes: number;
}

/**
 * A Writable of samples in `format` (default: 48 kHz, 2 channels, s16) that writes WAV to
 * `target`:
 * - a path: a WAV file. The header comes first and its sizes are brought up to date after every
 *   write, so the file is valid at every moment, also when the process is stopped by Ctrl-C
 *   before the writer ends. A file would exceed 4 GiB: `'error'` with `ERR_WAV_TOO_LARGE`. A
 *   path that is a pipe or a device gets a stream, as below.
 * - a Writable (a pipe, `process.stdout`, a socket): a WAV stream, whose header has the
 *   streaming sizes (0xFFFFFFFF) that players read to the end. A Writable with a descriptor of
 *   an empty regular file that it does not append to (standard output sent to a file with
 *   `> out.wav`) gets a WAV file, written straight to that descriptor, as for a path.
 *
 * Errors of the file or the target (such as `ENOENT`, `ENOSPC`, `EPIPE`) are emitted as `'error'`.
 * @throws {RangeError} `ERR_INVALID_FORMAT`, or `ERR_INVALID_OPTION` for a target of another kind.
 */
export function createWavWriter(target: string | URL | NodeJS.WritableStream, format?: WavFormat, options?: WavWriterOptions): WavWriter;
