/// <reference types="node" />

/** The level of one channel, in dBFS: 0 is full scale, `-Infinity` silence. */
export interface ChannelLevel {
  /** The largest magnitude of a sample. */
  peak: number;
  /** The root mean square, against a full-scale square wave: a full-scale sine reads -3.0. */
  rms: number;
}

/**
 * The levels of each channel of `pcm`: interleaved signed 16-bit little-endian samples, as a
 * capture hands them out. `channels` defaults to 2.
 */
export function measureLevels(pcm: Uint8Array, channels?: number): ChannelLevel[];

/** Levels over many chunks, for a meter that is drawn less often than chunks come. */
export class LevelMeter {
  /** @throws {RangeError} `ERR_INVALID_OPTION` for a channel count that is not a whole number from 1. */
  constructor(options?: { channels?: number });
  /** Adds a chunk of samples; a chunk may end inside a frame. */
  add(pcm: Uint8Array): this;
  /** The levels of every channel since the last `take()`; then starts afresh. */
  take(): ChannelLevel[];
}

/** A fraction of full scale (0 to 1) in dBFS. */
export function dbfs(fraction: number): number;
