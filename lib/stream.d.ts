/// <reference types="node" />
import { Readable } from 'node:stream';
import type { CaptureFormat } from '../index';
import type { CodedError } from './errors';
import type { AudioProcess } from './sessions';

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
  /** The formats its captures take; without them, the package's capture module's. */
  formatLimits?: { minSampleRate: number; maxSampleRate: number; maxChannels: number };
}

/** A session-listing module, for {@link CaptureStreamOptions.sessions}: the package's own, or a stand-in. */
export interface SessionsModule {
  listAudioProcesses(): Promise<AudioProcess[]>;
}

/**
 * The options of a capture stream. An option given as `undefined` takes its default, as one
 * left out does. With `objectMode: true` they are {@link ChunkStreamOptions}.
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
  /** `true` for chunks as {@link CaptureChunk} objects (see {@link ChunkStreamOptions}); default `false`, `Buffer`s. */
  objectMode?: false | undefined;
  /**
   * Every chunk exactly this many frames (1 to 10 s of frames at the rate), the last of a
   * stream that ends what is left; silence in place of lost frames or of a pause counts as any
   * frame. The stream is then in object mode (`highWaterMark` counts chunks), so that `read()`
   * and `for await` hand out one block at a time. Without `intervalMs` the stream gathers one
   * block's time (20 to 1000 ms) before handing out.
   */
  framesPerChunk?: number | undefined;
  /** The session listing a target given by name is looked up with. Default: the package's (`vrin-app-audio/sessions`). */
  sessions?: SessionsModule | undefined;
}

/** The options of a stream of {@link CaptureChunk} objects. */
export interface ChunkStreamOptions extends Omit<CaptureStreamOptions, 'objectMode'> {
  /** Chunks as {@link CaptureChunk} objects, `highWaterMark` counting chunks. */
  objectMode: true;
}

/** A chunk of a stream in object mode: its samples and where they lie in time. */
export interface CaptureChunk<Samples extends Int16Array | Float32Array = Int16Array | Float32Array> {
  /** The interleaved samples: an `Int16Array` for `'s16'`, a `Float32Array` for `'f32'`. */
  readonly data: Samples;
  /** The index of its first frame in the stream. */
  readonly frame: number;
  /** How many frames it holds (`data.length / channels`). */
  readonly frames: number;
  /** When its first frame was captured, on `performance.now()`'s clock (ms): `startTime + frame / sampleRate * 1000`. */
  readonly time: number;
}

/** The samples of a chunk, as the options' `sampleFormat` says (`'s16'` when they leave it out). */
export type SamplesOf<Options> = Options extends { sampleFormat: 'f32' } ? Float32Array
  : Options extends { sampleFormat: 's16' | undefined } ? Int16Array
  : 'sampleFormat' extends keyof Options ? Int16Array | Float32Array : Int16Array;

/** What a stream opened with these options hands out: `Buffer`s, or {@link CaptureChunk}s in object mode. */
export type ChunkOf<Options> = Options extends { objectMode: true } ? CaptureChunk<SamplesOf<Options>> : Buffer;

/** No option but those of {@link CaptureStreamOptions}: a misspelt one is an error. */
export type OnlyOptions<Options> = { [Name in Exclude<keyof Options, keyof ChunkStreamOptions>]: never };

/** A process given by its name, as `listAudioProcesses` of `vrin-app-audio/sessions` names it. */
export interface NameTarget {
  /** The name, such as `'mpv'` (on Windows `'firefox.exe'`, whose case and `.exe` may be left out). */
  name: string;
  /** Go on with the next process of that name each time the last one ends. Default `false`. */
  follow?: boolean | undefined;
}

/**
 * Frames lost because the reader fell more than 2 s (or two intervals) behind; silence of that
 * length took their place. Told as they are lost, also while the reader pauses (at once, then at
 * most once a second while the loss goes on); what is lost after that, once it reads again.
 */
export interface Overrun {
  /** How many frames were lost. */
  readonly frames: number;
  /** The index in the stream of the first lost frame. */
  readonly at: number;
}

/** A new process of the followed name: from stream frame `frame` on, the stream records process `pid`. */
export interface FollowedTarget {
  readonly pid: number;
  readonly frame: number;
}

// What every capture stream has.
interface CaptureStreamBase<Chunk> extends Readable {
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
  [Symbol.asyncIterator](): NodeJS.AsyncIterator<Chunk>;
}

/**
 * A Readable of the PCM of one capture: `Buffer`s of whole interleaved frames in
 * {@link CaptureStream.format}, each starting at a byte offset that is a multiple of its
 * samples' size (so a typed array can view it as it lies), or in object mode {@link CaptureChunk}s. Its errors are
 * {@link CodedError}s.
 */
export interface CaptureStream<Chunk = Buffer> extends CaptureStreamBase<Chunk> {
  /** The process it records. */
  readonly pid: number;
  /** The format of the capture, or `null` when it could not start (an `'error'` follows). */
  readonly format: StreamFormat | null;

  /** The recorded process has ended; what was buffered follows, then `'end'`. */
  on(event: 'targetexit', listener: (pid: number) => void): this;
  /** Frames were lost because the reader fell behind; silence of their length is in their place. */
  on(event: 'overrun', listener: (overrun: Overrun) => void): this;
  on(event: 'data', listener: (chunk: Chunk) => void): this;
  on(event: 'error', listener: (error: CodedError) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'targetexit', listener: (pid: number) => void): this;
  once(event: 'overrun', listener: (overrun: Overrun) => void): this;
  once(event: 'data', listener: (chunk: Chunk) => void): this;
  once(event: 'error', listener: (error: CodedError) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

/** A stream whose capture runs: the one {@link openCaptureStream} answers. */
export interface StartedCaptureStream<Chunk = Buffer> extends CaptureStream<Chunk> {
  readonly format: StreamFormat;
}

/**
 * A stream of a name followed across restarts (`{ name, follow: true }`): one timeline of runs,
 * one for each process of that name, with silence between them. `'targetexit'` ends a run, not
 * the stream; `'target'` begins the next.
 */
export interface FollowedCaptureStream<Chunk = Buffer> extends CaptureStreamBase<Chunk> {
  /** The name it follows. */
  readonly followedName: string;
  /** The process it records now; between runs the one it recorded last; `null` before the first. */
  readonly pid: number | null;
  readonly format: StreamFormat;

  /** A run has ended: its process ended. The stream goes on, silent until the next run. */
  on(event: 'targetexit', listener: (pid: number) => void): this;
  /** A process of the name is recorded from stream frame `frame` on. */
  on(event: 'target', listener: (target: FollowedTarget) => void): this;
  on(event: 'overrun', listener: (overrun: Overrun) => void): this;
  on(event: 'data', listener: (chunk: Chunk) => void): this;
  on(event: 'error', listener: (error: CodedError) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'targetexit', listener: (pid: number) => void): this;
  once(event: 'target', listener: (target: FollowedTarget) => void): this;
  once(event: 'overrun', listener: (overrun: Overrun) => void): this;
  once(event: 'data', listener: (chunk: Chunk) => void): this;
  once(event: 'error', listener: (error: CodedError) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

type AnyOptions = CaptureStreamOptions | ChunkStreamOptions;

/**
 * Starts capturing the audio of process `pid` and its child processes (or, with `mode:
 * 'exclude'`, of everything else), off the JavaScript thread, so that the event loop keeps
 * running during the start (up to 3 s), and answers the stream once the capture runs. Several
 * streams may run at once. `destroy()`, the stream's end, leaving a `for await` loop, or the end
 * of the process ends the capture.
 *
 * The target may be `{ name }`: the process of that name that has audio, of several the one
 * that plays (as `listAudioProcesses` names them).
 *
 * Rejects with a {@link CodedError}: `ERR_INVALID_PID`, `ERR_INVALID_TARGET`, `ERR_INVALID_OPTION`,
 * `ERR_NO_SUCH_PROCESS` (also: no process of that name has audio), `ERR_AMBIGUOUS_TARGET` (several
 * have and not one alone plays), `ERR_ALREADY_CAPTURING` (that target in that mode is captured
 * already), a failed start (`ERR_ACTIVATION_FAILED`, `ERR_INITIALIZE_FAILED`, …, with `step` and
 * `hresult`), `ERR_NO_SOUND_SERVER`, a failed listing, or `ABORT_ERR` when `signal` is aborted first.
 */
export function openCaptureStream<Options extends AnyOptions = CaptureStreamOptions>(
  target: number | (NameTarget & { follow?: false | undefined }),
  options?: Options & OnlyOptions<Options>,
): Promise<StartedCaptureStream<ChunkOf<Options>>>;
/**
 * Follows a name across restarts: starts on the process of that name (of several the one that
 * plays), or, when none has audio yet, at once with silence until one does; each time the process
 * ends, the next one of that name that plays (looked for twice a second) goes on on the same
 * timeline, so that frame i stays at `startTime + i / sampleRate * 1000`. Only in the include
 * mode, with a capture module.
 */
export function openCaptureStream<Options extends AnyOptions = CaptureStreamOptions>(
  target: NameTarget & { follow: true },
  options?: Options & OnlyOptions<Options>,
): Promise<FollowedCaptureStream<ChunkOf<Options>>>;
export function openCaptureStream<Options extends AnyOptions = CaptureStreamOptions>(
  target: NameTarget,
  options?: Options & OnlyOptions<Options>,
): Promise<StartedCaptureStream<ChunkOf<Options>> | FollowedCaptureStream<ChunkOf<Options>>>;

/**
 * Starts capturing the audio of process `pid` on the calling thread, which waits for the start
 * (up to 3 s), and answers a stream of its samples. A failed start (such as
 * `ERR_NO_SUCH_PROCESS` or `ERR_ALREADY_CAPTURING`) is emitted as `'error'`.
 *
 * @throws {RangeError} `ERR_INVALID_PID` or `ERR_INVALID_OPTION`; nothing is started then.
 */
export function createCaptureStream<Options extends AnyOptions = CaptureStreamOptions>(
  pid: number,
  options?: Options & OnlyOptions<Options>,
): CaptureStream<ChunkOf<Options>>;
