/// <reference types="node" />
import { Readable } from 'node:stream';
import type { CaptureFormat } from '../index';

/** The four functions of the native module, for {@link CaptureStreamOptions.native}. */
export interface NativeModule {
  startCapture(pid: number): CaptureFormat;
  readSamples(): Buffer | null;
  stopCapture(): void;
}

export interface CaptureStreamOptions {
  /** Milliseconds between two polls of the captured samples. Default 20. */
  intervalMs?: number;
  /** The module to capture with. Default: the package's own, `require('vrin-app-audio')`. */
  native?: NativeModule;
  /** Aborting it destroys the stream (with an `AbortError`) and ends the capture. */
  signal?: AbortSignal;
  /** Bytes the stream buffers for a slow consumer before it stops polling. */
  highWaterMark?: number;
}

/**
 * A Readable of the PCM of one capture: `Buffer`s of interleaved stereo frames, signed 16-bit
 * little-endian, in {@link CaptureStream.format}.
 */
export interface CaptureStream extends Readable {
  /** The format of the capture, or `null` when it could not start (an `'error'` follows). */
  readonly format: CaptureFormat | null;
  /** Ends the capture after handing out what it has buffered; the stream then ends. */
  stop(): void;
  [Symbol.asyncIterator](): AsyncIterableIterator<Buffer>;
}

/**
 * Starts capturing the audio of process `pid` at once and answers a stream of its samples.
 * A failed start (such as `"already capturing"`) is emitted as `'error'`. `destroy()`, the end
 * of the stream, or leaving a `for await` loop ends the capture.
 *
 * @throws {RangeError} when `intervalMs` is not a positive number; nothing is started then.
 */
export function createCaptureStream(pid: number, options?: CaptureStreamOptions): CaptureStream;
