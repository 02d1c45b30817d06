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

/** The format of the samples a stream delivers. */
export interface StreamFormat {
  /** Frames per second, 8000 to 192000. */
  readonly sampleRate: number;
  /** 1 (mono) or 2 (left, right interleaved). */
  readonly channels: 1 | 2;
  /** Bits per sample: 16 for `'s16'`, 32 for `'f32'`. */
  readonly bits: 16 | 32;
  /** Signed 16-bit integers or 32-bit IEEE floats, little-endian. */
  readonly sampleFormat: 's16' | 'f32';
}

/** The package's capture module, or a stand-in of it, for {@link CaptureStreamOptions.native}. */
export interface CaptureModule {
  Capture: new (options: object, onEvent: (kind: string) => void) => object;
  counterNow(): number;
  /** The longest `intervalMs` its captures take. */
  maxIntervalMs?: number;
}

/**
 * The options of a capture stream. An option given as `undefined` takes its default, as one
 * left out does.
 */
export interface CaptureStreamOptions {
  /**
   * `'include'` (default): what the process and its child processes play. `'exclude'`:
   * everything the computer plays except that (for example the whole system but your own app).
   * {@link openCaptureStream} only.
   */
  mode?: 'include' | 'exclude' | undefined;
  /** Frames per second to deliver, 8000 to 192000. Default 48000. {@link openCaptureStream} only. */
  sampleRate?: number | undefined;
  /** 1 (mono) or 2. Default 2. {@link openCaptureStream} only. */
  channels?: 1 | 2 | undefined;
  /** `'s16'` (default) or `'f32'`, 32-bit float. {@link openCaptureStream} only. */
  sampleFormat?: 's16' | 'f32' | undefined;
  /**
   * Ends the stream after exactly this many seconds of frames, at least one frame's time; at the
   * latest a second after the last frame's time (an application that plays nothing is silence).
   */
  seconds?: number | undefined;
  /**
   * How much audio the stream gathers before handing it out, in milliseconds: the latency a
   * live reader gets. Default 20; a file recorder may choose more, and costs less. Up to 10000
   * (1000 with a module of the four functions); below the engine's own period (10 ms, 20 ms on
   * PipeWire) the audio comes as often as the engine hands it over.
   */
  intervalMs?: number | undefined;
  /**
   * The module to capture with. Default: the package's capture module. A module of the four
   * functions (such as `require('vrin-app-audio')`, or a stand-in) is started on the calling
   * thread, in its fixed format.
   */
  native?: NativeModule | CaptureModule | undefined;
  /** Aborting it destroys the stream (with an `AbortError`) and ends the capture. */
  signal?: AbortSignal | undefined;
  /** Bytes the stream buffers for a slow consumer before it stops polling. */
  highWaterMark?: number | undefined;
  /**
   * End the stream (`'targetexit'`, then `'end'`) within a second of the recorded process's
   * end. Default `true`; `false` keeps it open, for a process whose children go on playing.
   */
  endOnTargetExit?: boolean | undefined;
}

/** Frames lost because the reader fell more than 2 s (or two intervals) behind; silence of that length took their place. */
export interface Overrun {
  /** How many frames were lost. */
  readonly frames: number;
  /** The index of the first lost frame. */
  readonly at: number;
}

/**
 * A Readable of the PCM of one capture: `Buffer`s of whole interleaved frames in
 * {@link CaptureStream.format}. Its errors are {@link CodedError}s.
 */
export interface CaptureStream extends Readable {
  /** The process it records. */
  readonly pid: number;
  /** The format of the capture, or `null` when it could not start (an `'error'` follows). */
  readonly format: StreamFormat | null;
  /**
   * When frame 0 was captured, on `performance.now()`'s clock (ms): frame i is at
   * `startTime + i / format.sampleRate * 1000`. `null` until the first frame. A time the engine
   * sent nothing for is silence once a later packet, or the stop, shows how long it was.
   */
  readonly startTime: number | null;
  /** `true` once the stream has ended because the recorded process ended. */
  readonly targetExited: boolean;
  /** Ends the capture after handing out what it has buffered; the stream then ends. */
  stop(): void;
  [Symbol.asyncIterator](): NodeJS.AsyncIterator<Buffer>;

  /** The recorded process has ended; what was buffered follows, then `'end'`. */
  on(event: 'targetexit', listener: (pid: number) => void): this;
  /** Frames were lost because the reader fell behind; silence of their length is in their place. */
  on(event: 'overrun', listener: (overrun: Overrun) => void): this;
  on(event: 'data', listener: (chunk: Buffer) => void): this;
  on(event: 'error', listener: (error: CodedError) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'targetexit', listener: (pid: number) => void): this;
  once(event: 'overrun', listener: (overrun: Overrun) => void): this;
  once(event: 'data', listener: (chunk: Buffer) => void): this;
  once(event: 'error', listener: (error: CodedError) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

/** A stream whose capture runs: the one {@link openCaptureStream} answers. */
export interface StartedCaptureStream extends CaptureStream {
  readonly format: StreamFormat;
}

/**
 * Starts capturing the audio of process `pid` and its child processes (or, with `mode:
 * 'exclude'`, of everything else), off the JavaScript thread, so that the event loop keeps
 * running during the start (up to 3 s), and answers the stream once the capture runs. Several
 * streams may run at once. `destroy()`, the stream's end, leaving a `for await` loop, or the end
 * of the process ends the capture.
 *
 * Rejects with a {@link CodedError}: `ERR_INVALID_PID`, `ERR_INVALID_OPTION`,
 * `ERR_NO_SUCH_PROCESS`, `ERR_ALREADY_CAPTURING` (that target in that mode is captured already),
 * a failed start (`ERR_ACTIVATION_FAILED`, `ERR_INITIALIZE_FAILED`, …, with `step` and
 * `hresult`), `ERR_NO_SOUND_SERVER`, or `ABORT_ERR` when `signal` is aborted first.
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
