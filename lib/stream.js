'use strict';
// A Readable of the PCM that one capture produces: it starts the capture, polls readSamples()
// and ends the capture when the stream ends or is destroyed.
const { Readable, addAbortSignal } = require('node:stream');

const DEFAULT_INTERVAL_MS = 20;

class CaptureStream extends Readable {
  #native;
  #intervalMs;
  #timer = null;
  // True only while this stream owns the running capture: stopCapture() ends whichever capture
  // is running, so a stream must never call it for a capture another stream has started since.
  #capturing = false;

  constructor(pid, { intervalMs, native, signal, highWaterMark }) {
    super({ highWaterMark });
    this.#native = native;
    this.#intervalMs = intervalMs;
    /** @type {{ sampleRate: number, channels: number, bits: number } | null} */
    this.format = null;
    // Not given to super(): an aborted signal would destroy the stream before its fields exist.
    if (signal) addAbortSignal(signal, this);
    if (this.destroyed) return;
    try {
      this.format = native.startCapture(pid);
      this.#capturing = true;
    } catch (error) {
      // Reported as 'error' on a later tick, so listeners attached after creation see it.
      this.destroy(error);
    }
  }

  /** Ends the capture after handing out what it has buffered; the stream then ends. */
  stop() {
    if (!this.#capturing) return;
    this.#clearTimer();
    const last = this.#take();
    this.#release();
    if (this.destroyed) return;
    if (last) this.push(last);
    this.push(null);
  }

  _read() {
    this.#schedule();
  }

  _destroy(error, callback) {
    this.#clearTimer();
    this.#release();
    callback(error);
  }

  #schedule() {
    if (this.#timer === null && this.#capturing) {
      this.#timer = setTimeout(() => this.#poll(), this.#intervalMs);
    }
  }

  #poll() {
    this.#timer = null;
    const chunk = this.#take();
    if (this.destroyed || !this.#capturing) return;
    // When push() answers false the consumer is behind: polling waits for the next _read(),
    // and meanwhile the module keeps the newest 2 s.
    if (chunk === null || this.push(chunk)) this.#schedule();
  }

  #take() {
    try {
      return this.#native.readSamples();
    } catch (error) {
      this.destroy(error);
      return null;
    }
  }

  #release() {
    if (!this.#capturing) return;
    this.#capturing = false;
    this.#native.stopCapture();
  }

  #clearTimer() {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

function checkInterval(intervalMs) {
  if (typeof intervalMs !== 'number' || !Number.isFinite(intervalMs) || intervalMs <= 0) {
    throw new RangeError(`intervalMs must be a positive number of milliseconds, not ${intervalMs}`);
  }
}

/**
 * Starts capturing the audio of process `pid` and answers a Readable of its PCM.
 * @param {number} pid
 * @param {{ intervalMs?: number, native?: object, signal?: AbortSignal, highWaterMark?: number }} [options]
 * @returns {CaptureStream}
 */
function createCaptureStream(pid, options = {}) {
  const { intervalMs = DEFAULT_INTERVAL_MS, signal, highWaterMark } = options;
  checkInterval(intervalMs);
  // Loaded only when needed, so that a caller injecting a module never loads the default one.
  const native = options.native || require('../index.js');
  return new CaptureStream(pid, { intervalMs, native, signal, highWaterMark });
}

module.exports = { createCaptureStream };
