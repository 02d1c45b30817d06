/// <reference types="node" />
// The capture module vrin_app_capture.node as the JavaScript layer uses it: its exports, a
// capture object's options, methods and events, and the fields of its errors. Its C++ is
// src/module/capture_module.cpp and src/module/capture_object.*.

/** A capture object's options; only its own properties are read. */
export interface NativeCaptureOptions {
  /** The process, 1 to 4294967295. */
  pid: number;
  /** `'include'` (default): the process tree; `'exclude'`: everything else. */
  mode?: 'include' | 'exclude';
  /** Within {@link FormatLimits}; default 48000. */
  sampleRate?: number;
  /** 1 to {@link FormatLimits.maxChannels}; default 2. */
  channels?: number;
  /** Default `'s16'`. */
  sampleFormat?: 's16' | 'f32';
  /** How often the reader takes the frames, 0 (as soon as they come, the default) to `maxIntervalMs`. */
  intervalMs?: number;
}

/** What the start answers: the format of the frames `read()` gives. */
export interface NativeFormat {
  readonly sampleRate: number;
  readonly channels: number;
  readonly bits: 16 | 32;
  readonly sampleFormat: 's16' | 'f32';
}

/**
 * What the callback is told, on the JavaScript thread while the capture runs: frames to read
 * (`'data'`), frames dropped while none were read (`'overrun'`), the loss of the engine
 * (`'lost'`; `failure()` says why).
 */
export type NativeCaptureEvent = 'data' | 'overrun' | 'lost';

/**
 * An error of a capture object: a refused option (`RangeError`, `ERR_INVALID_OPTION`), a second
 * start (`ERR_ALREADY_STARTED`), an abort (`name` `'AbortError'`, `ABORT_ERR`), or a failed start
 * or a loss, which name the engine call and its result. One of `codes`.
 */
export interface NativeCaptureError extends Error {
  readonly code: string;
  /** The engine call that failed, such as `'IAudioClient::Initialize'`. */
  readonly step?: string;
  /** Its result, an unsigned 32-bit HRESULT. */
  readonly hresult?: number;
  /** A loss's: the new activation that failed too. */
  readonly cause?: NativeCaptureError;
}

/** The frames dropped before those a read took, and the first of them. */
export interface DroppedFrames {
  readonly frames: number;
  readonly at: number;
}

/** One capture. Every method may be called in any state; after the end they answer null or nothing. */
export interface NativeCapture {
  /** Starts on the capture's own thread; once per object. Rejects with a {@link NativeCaptureError}. */
  start(): Promise<NativeFormat>;
  /** Gives a start up at once (its promise rejects with ABORT_ERR), or ends the capture. */
  abort(): void;
  /** Ends the capture and answers what it had not handed out yet, its time up to now included. */
  stop(): Array<Buffer | number> | null;
  /** The frames taken: in order, Buffers of frames and numbers of frames of silence; null when none. */
  read(): Array<Buffer | number> | null;
  /** What reads found dropped; with `unreadToo`, also what was dropped since the last read. */
  takeDropped(unreadToo?: boolean): DroppedFrames | null;
  /** The batch after which `'data'` is told (or sooner, after a pause); 0, the default: never. */
  setNotifyFrames(frames: number): void;
  /** The performance-counter time (100 ns) of frame 0, once known. */
  origin(): number | null;
  /** Why the capture was lost, or null. */
  failure(): NativeCaptureError | null;
  /** Packets stamped before what was already placed, which were appended after it all the same. */
  latePackets(): number;
}

/** The formats a capture takes. */
export interface FormatLimits {
  readonly minSampleRate: number;
  readonly maxSampleRate: number;
  readonly maxChannels: number;
}

/** One failure of a start or a run, as the C++ table has it. */
export interface FailureRow {
  readonly code: string;
  /** The engine call that fails so; `''` where none does. */
  readonly step: string;
  /** The four functions' fixed message for it; null where they never fail so. */
  readonly message: string | null;
}

/** The module's exports. */
export interface NativeCaptureModule {
  /** Throws a {@link NativeCaptureError} (`ERR_INVALID_OPTION`) for an option it cannot take. */
  Capture: new (options: NativeCaptureOptions, onEvent?: (event: NativeCaptureEvent) => void) => NativeCapture;
  /** The performance counter's time now, in 100 ns: the clock of `origin()`. */
  counterNow(): number;
  /** The longest `intervalMs` a capture takes. */
  readonly maxIntervalMs: number;
  readonly formatLimits: FormatLimits;
  /** Every code its errors carry. */
  readonly codes: readonly string[];
  readonly failures: readonly FailureRow[];
}

/** The package's capture module, loaded when first asked for. */
export function defaultCaptureModule(): NativeCaptureModule;

/** The limits of `module`, or of the package's capture module where it gives none. */
export function formatLimits(module?: { formatLimits?: FormatLimits }): FormatLimits;
