/// <reference types="node" />
import { Writable } from 'node:stream';

export interface WavFormat {
  sampleRate: number;
  channels: number;
  bits: number;
}

/** The most bytes of data a WAV file's 32-bit sizes can describe. */
export const WAV_MAX_DATA_BYTES: number;

/**
 * The 44-byte header of a PCM WAV file whose data, `dataBytes` long, follows it. Pass the format
 * that `startCapture` answers.
 *
 * @throws {RangeError} `ERR_INVALID_FORMAT`, or `ERR_INVALID_OPTION` for `dataBytes` that is not a
 *   whole number from 0 to {@link WAV_MAX_DATA_BYTES}.
 */
export function wavHeader(format: WavFormat, dataBytes: number): Buffer;

/** The 44-byte header of a WAV stream of unknown length (its sizes 0xFFFFFFFF): read to its end. */
export function wavStreamHeader(format: WavFormat): Buffer;

export interface WavWriterOptions {
  /** For a Writable target: end it when the writer ends. Default `true`; standard output and error are never ended. */
  end?: boolean;
  highWaterMark?: number;
}

/** A Writable of PCM that writes WAV: what `createWavWriter` answers. */
export interface WavWriter extends Writable {
  /** Bytes of PCM written so far. */
  readonly dataBytes: number;
}

/**
 * A Writable of PCM in `format` (default: the capture's, 48 kHz, 2 channels, 16 bits) that writes
 * WAV to `target`:
 * - a path: a WAV file. The header comes first and its sizes are brought up to date after every
 *   write, so the file is valid at every moment, also when the process is stopped by Ctrl-C
 *   before the writer ends. A file would exceed 4 GiB: `'error'` with `ERR_WAV_TOO_LARGE`. A
 *   path that is a pipe or a device gets a stream, as below.
 * - a Writable (a pipe, `process.stdout`, a socket): a WAV stream, whose header has the
 *   streaming sizes (0xFFFFFFFF) that players read to the end.
 *
 * Errors of the file or the target (such as `ENOENT`, `ENOSPC`, `EPIPE`) are emitted as `'error'`.
 * @throws {RangeError} `ERR_INVALID_FORMAT`, or `ERR_INVALID_OPTION` for a target of another kind.
 */
export function createWavWriter(target: string | URL | NodeJS.WritableStream, format?: WavFormat, options?: WavWriterOptions): WavWriter;
