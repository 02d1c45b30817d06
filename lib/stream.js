'use strict';
// A Readable of the PCM that one capture produces: it polls readSamples(), ends the capture when
// the stream ends or is destroyed, and ends itself when the recorded process has ended.
// createCaptureStream starts the capture on the calling thread; openCaptureStream starts it in a
// worker thread and answers a promise, so that the event loop keeps running meanwhile.
const { Readable, addAbortSignal } = require('node:stream');
const { abortError, fromNative, invalidArgument } = require('./errors.js');
const { checkPid, noSuchProcess, processExists } = require('./target.js');
const { moduleFileOf, startInWorker } = require('./worker-start.js');

const DEFAULT_INTERVAL_MS = 20;
// How often a capture looks whether its process still runs: an end is noticed within a second.
const TARGET_CHECK_MS = 250;
// After the process has ended, how long to wait for audio that the engine still carries.
const TARGET_EXIT_SETTLE_MS = 100;

const kAttach = Symbol('attach');
const kLost = Symbol('lost');

class CaptureStream extends Readable {
  #native;
  #intervalMs;
  #watchTarget;
  #timer = null;
  #watcher = null;
  // True only while this stream owns the running capture: stopCapture() ends whichever capture
  // is running, so a stream must never call it for a capture another stream has started since.
  #capturing = false;
  #release = null;

  constructor(pid, { native, intervalMs, highWaterMark, signal, endOnTargetExit }) {
    super({ highWaterMark });
    this.#native = native;
    this.#intervalMs = intervalMs;
    this.#watchTarget = endOnTargetExit;
    this.pid = pid;
    /** @type {{ sampleRate: number, channels: number, bits: number } | null} */
    this.format = null;
    this.targetExited = false;
    // Not given to super(): an aborted signal would destroy the stream before its fields exist.
    if (signal) addAbortSignal(signal, this);
  }

  /** Ends the capture after handing out what it has buffered; the stream then ends. */
  stop() {
    if (!this.#capturing) return;
    this.#clearTimers();
    const last = this.#take();
    this.#releaseCapture();
    if (this.destroyed) return;
    if (last) this.push(last);
    this.push(null);
  }

  // The capture runs: `release` ends it.
  [kAttach](format, release) {
    this.format = format;
    this.#capturing = true;
    this.#release = release;
    if (this.#watchTarget) {
      this.#watcher = setInterval(() => this.#checkTarget(), TARGET_CHECK_MS);
      this.#watcher.unref();
    }
  }

  // The capture has ended without this stream: nothing is left to release.
  [kLost](error) {
    if (!this.#capturing) return;
    this.#capturing = false;
    this.#clearTimers();
    this.destroy(error);
  }

  _read() {
    this.#schedule();
  }

  _destroy(error, callback) {
    this.#clearTimers();
    this.#releaseCapture();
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

  #checkTarget() {
    if (processExists(this.pid)) return;
    clearInterval(this.#watcher);
    this.#watcher = setTimeout(() => this.#endForTargetExit(), TARGET_EXIT_SETTLE_MS);
  }

  #endForTargetExit() {
    this.#watcher = null;
    if (!this.#capturing) return;
    this.targetExited = true;
    this.emit('targetexit', this.pid);
    this.stop();
  }

  #take() {
    try {
      return this.#native.readSamples();
    } catch (error) {
      this.destroy(fromNative(error));
      return null;
    }
  }

  #releaseCapture() {
    if (!this.#capturing) return;
    this.#capturing = false;
    this.#clearTimers();
    this.#release();
  }

  #clearTimers() {
    clearTimeout(this.#timer);
    this.#timer = null;
    // A watcher is an interval or, once the process has ended, a timeout: either clear ends it.
    clearInterval(this.#watcher);
    this.#watcher = null;
  }
}

function checkOptions(options) {
  if (options === null || typeof options !== 'object') {
    throw invalidArgument('ERR_INVALID_OPTION', 'options', options, 'an object');
  }
  const { intervalMs = DEFAULT_INTERVAL_MS, highWaterMark, signal, endOnTargetExit = true, native } = options;
  if (typeof intervalMs !== 'number' || !Number.isFinite(intervalMs) || intervalMs <= 0) {
    throw invalidArgument('ERR_INVALID_OPTION', 'intervalMs', intervalMs, 'a positive number of milliseconds');
  }
  if (highWaterMark !== undefined && !(Number.isInteger(highWaterMark) && highWaterMark >= 0)) {
    throw invalidArgument('ERR_INVALID_OPTION', 'highWaterMark', highWaterMark, 'a whole number of bytes');
  }
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw invalidArgument('ERR_INVALID_OPTION', 'signal', signal, 'an AbortSignal');
  }
  if (typeof endOnTargetExit !== 'boolean') {
    throw invalidArgument('ERR_INVALID_OPTION', 'endOnTargetExit', endOnTargetExit, 'a boolean');
  }
  const functions = ['startCapture', 'readSamples', 'stopCapture'];
  if (native !== undefined && !(native && functions.every((name) => typeof native[name] === 'function'))) {
    throw invalidArgument('ERR_INVALID_OPTION', 'native', native, 'a module with startCapture, readSamples and stopCapture');
  }
  // Loaded only when needed, so that a caller injecting a module never loads the default one.
  return { intervalMs, highWaterMark, signal, endOnTargetExit, native: native || require('../index.js') };
}

/**
 * Starts capturing the audio of process `pid` on this thread, which waits for the start, and
 * answers a Readable of its PCM. A start that fails is emitted as 'error'.
 * @param {number} pid
 * @param {object} [options]
 */
function createCaptureStream(pid, options = {}) {
  const settings = checkOptions(options);
  checkPid(pid);
  const { native } = settings;
  const stream = new CaptureStream(pid, settings);
  if (stream.destroyed) return stream; // an aborted signal: nothing is started
  if (!processExists(pid)) {
    // Reported as 'error' on a later tick, so listeners attached after creation see it.
    stream.destroy(noSuchProcess(pid));
    return stream;
  }
  try {
    stream[kAttach](native.startCapture(pid), () => native.stopCapture());
  } catch (error) {
    stream.destroy(fromNative(error));
  }
  return stream;
}

/**
 * Starts capturing the audio of process `pid` in a worker thread and answers a promise of the
 * Readable of its PCM, once the capture runs. A start that fails rejects it.
 * @param {number} pid
 * @param {object} [options]
 */
async function openCaptureStream(pid, options = {}) {
  const settings = checkOptions(options);
  checkPid(pid);
  const { native, signal } = settings;
  if (signal && signal.aborted) throw abortError(signal.reason);
  if (!processExists(pid)) throw noSuchProcess(pid);

  const modulePath = moduleFileOf(native);
  let stream = null;
  let started;
  if (modulePath === null) {
    // A module not loaded from a file (a stand-in) cannot be loaded in a worker: started here.
    try {
      started = { format: native.startCapture(pid), release: () => native.stopCapture() };
    } catch (error) {
      throw fromNative(error);
    }
  } else {
    const lost = (error) => stream && stream[kLost](error);
    const { format, end } = await startInWorker(modulePath, pid, { signal, lost });
    started = {
      format,
      release: () => {
        native.stopCapture();
        end();
      },
    };
  }
  if (signal && signal.aborted) {
    started.release();
    throw abortError(signal.reason);
  }
  stream = new CaptureStream(pid, settings);
  stream[kAttach](started.format, started.release);
  return stream;
}

module.exports = { createCaptureStream, openCaptureStream };
