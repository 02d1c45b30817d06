/// <reference types="node" />

/** The level of one channel, in dBFS: 0 is full scale, `-Infinity` silence. */
export interface ChannelLevel {
  /** The largest magnitude of a sample. */
  peak: number;
  /** The root mean square, against a full-scale square wave: a full-scale sine reads -3.0. */
  rms: number;
}

/**
 * The format of the samples a meter reads, as a capture stream's `format` gives it:
 * interleaved little-endian samples, `'s16'` (signed 16-bit, the default) or `'f32'` (32-bit
 * float, full scale 1.0). `bits`, when given, must agree (16 or 32); `sampleRate` is not needed.
 */
export interface LevelFormat {
  /** Default 2. */
  channels?: number;
  sampleFormat?: 's16' | 'f32';
  bits?: number;
  sampleRate?: number;
}

/**
 * The levels of each channel of `pcm`, in `format` (such as `stream.format`), or for signed
 * 16-bit samples the channel count. Default: 2 channels of s16.
 *
 * @throws {RangeError} `ERR_INVALID_OPTION` for a format it cannot read.
 */
export function measureLevels(pcm: Uint8Array, format?: number | LevelFormat): ChannelLevel[];

/** Levels over many chunks, for a meter that is drawn less often than chunks come. */
export class LevelMeter {
  /** @throws {RangeError} `ERR_INVALID_OPTION` for a format it cannot read. */
  constructor(format?: LevelFormat);
  /** Adds a chunk of samples; a chunk may end anywhere, inside a frame or a sample. */
  add(pcm: Uint8Array): this;
  /** The levels of every channel since the last `take()`; then starts afresh. */
  take(): ChannelLevel[];
}

/** A fraction of full scale (0 to 1) in dBFS. */
export function dbfs(fraction: number): number;
