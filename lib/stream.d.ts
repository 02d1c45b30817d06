/// <reference types="node" />
import { Readable } from 'node:stream';
import type { CaptureFormat } from '../index';
import type { CodedError } from './errors';

/** The functions of the native module a stream captures with, for {@link CaptureStreamOptions.native}. */
export interface NativeModule {
  startCapture(pid: number): CaptureFormat;
  readSamples(): Buffer | null;
  stopCapture(): void;
}

export interface CaptureStreamOptions {
  /** Milliseconds between two polls of the captured samples. Default 20. */
  intervalMs?: number;
  /**
   * The module to capture with. Default: the package's own, `require('vrin-app-audio')`.
   * {@link openCaptureStream} loads its file again in a worker thread; a module not loaded
   * from a file with `require()` (a stand-in) is started on the calling thread.
   */
  native?: NativeModule;
  /** Aborting it destroys the stream (with an `AbortError`) and ends the capture. */
  signal?: AbortSignal;
  /** Bytes the stream buffers for a slow consumer before it stops polling. */
  highWaterMark?: number;
  /**
   * End the stream (`'targetexit'`, then `'end'`) within a second of the recorded process's
   * end. Default `true`; `false` keeps it open, for a process whose children go on playing.
   */
  endOnTargetExit?: boolean;
}

/**
 * A Readable of the PCM of one capture: `Buffer`s of interleaved stereo frames, signed 16-bit
 * little-endian, in {@link CaptureStream.format}. Its errors are {@link CodedError}s.
 */
export interface CaptureStream extends Readable {
  /** The process it records. */
  readonly pid: number;
  /** The format of the capture, or `null` when it could not start (an `'error'` follows). */
  readonly format: CaptureFormat | null;
  /** `true` once the stream has ended because the recorded process ended. */
  readonly targetExited: boolean;
  /** Ends the capture after handing out what it has buffered; the stream then ends. */
  stop(): void;
  [Symbol.asyncIterator](): NodeJS.AsyncIterator<Buffer>;

  /** The recorded process has ended; what was buffered follows, then `'end'`. */
  on(event: 'targetexit', listener: (pid: number) => void): this;
  on(event: 'data', listener: (chunk: Buffer) => void): this;
  on(event: 'error', listener: (error: CodedError) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'targetexit', listener: (pid: number) => void): this;
  once(event: 'data', listener: (chunk: Buffer) => void): this;
  once(event: 'error', listener: (error: CodedError) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

/** A stream whose capture runs: the one {@link openCaptureStream} answers. */
export interface StartedCaptureStream extends CaptureStream {
  readonly format: CaptureFormat;
}

/**
 * Starts capturing the audio of process `pid` and its child processes, in a worker thread so
 * that the event loop keeps running during the start (up to 3 s), and answers the stream once
 * the capture runs. `destroy()`, the stream's end, leaving a `for await` loop, or the end of
 * the process ends the capture.
 *
 * Rejects with a {@link CodedError}: `ERR_INVALID_PID`, `ERR_INVALID_OPTION`,
 * `ERR_NO_SUCH_PROCESS`, one of the native start's codes (such as `ERR_ALREADY_CAPTURING` or
 * `ERR_ACTIVATION_FAILED`), `ERR_WORKER_FAILED`, or `ABORT_ERR` when `signal` is aborted first.
 */
export function openCaptureStream(pid: number, options?: CaptureStreamOptions): Promise<StartedCaptureStream>;

/**
 * Starts capturing the audio of process `pid` on the calling thread, which waits for the start
 * (up to 3 s), and answers a stream of its samples. A failed start (such as
 * `ERR_NO_SUCH_PROCESS` or `ERR_ALREADY_CAPTURING`) is emitted as `'error'`.
 *
 * @throws {RangeError} `ERR_INVALID_PID` or `ERR_INVALID_OPTION`; nothing is started then.
 */
export function createCaptureStream(pid: number, options?: CaptureStreamOptions): CaptureStream;
