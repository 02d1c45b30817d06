'use strict';
// A Readable of the PCM that one capture produces. openCaptureStream starts a capture object of
// the capture module, whose start runs on the capture's own thread and whose frames are
// announced when a batch is ready; createCaptureStream (and a stand-in module of the four
// functions) starts the module's one capture on the calling thread and polls it.
const { Readable, addAbortSignal } = require('node:stream');
const { performance } = require('node:perf_hooks');
const { abortError, fromCapture, fromNative } = require('./internal/errors.js');
const { checkPid, noSuchProcess, processExists } = require('./target.js');
const { checkCaptureOptions, requireFixedFormat } = require('./internal/capture-options.js');
const { formatValue: formatOf } = require('./internal/pcm-format.js');

// How often a capture looks whether its process still runs: an end is noticed within a second.
const TARGET_CHECK_MS = 500;
// After the process has ended, how long to wait for audio that the engine still carries.
const TARGET_EXIT_SETTLE_MS = 100;
// The capture object takes its reader's interval in whole milliseconds, up to this; it sizes
// its buffers by it itself.
const MAX_INTERVAL_MS = 0x7fffffff;
// Silence standing in for lost frames is handed out in pieces no larger than this.
const SILENCE_CHUNK_FRAMES = 48000;

const kAttach = Symbol('attach');

let captureModule = null;
function defaultCaptureModule() {
  if (captureModule === null) {
    captureModule = require('./native-loader.js').loadNative('vrin_app_capture.node', 'capture module');
  }
  return captureModule;
}

// What a stream reads from. A capture object announces its batches; the four functions are
// polled.
class ObjectSource {
  constructor(module, capture, format) {
    this.module = module;
    this.capture = capture;
    this.format = format;
    this.announces = true;
  }
  read() {
    return this.capture.read();
  }
  takeDropped() {
    return this.capture.takeDropped();
  }
  origin() {
    const origin = this.capture.origin();
    if (origin === null) return null;
    // The counter's 100 ns ticks onto performance.now()'s milliseconds.
    return performance.now() - (this.module.counterNow() - origin) / 1e4;
  }
  failure() {
    return this.capture.failure();
  }
  // Ends the capture; what it had not handed out yet, its time up to now included.
  finish() {
    return this.capture.stop();
  }
}

class PolledSource {
  constructor(native, format, startedAt) {
    this.native = native;
    this.format = format;
    this.startedAt = startedAt;
    this.announces = false;
  }
  read() {
    return this.native.readSamples();
  }
  takeDropped() {
    return null;
  }
  origin() {
    return this.startedAt;
  }
  failure() {
    return null;
  }
  finish() {
    const last = this.native.readSamples();
    this.native.stopCapture();
    return last;
  }
}

class CaptureStream extends Readable {
  #source = null;
  #intervalMs;
  #watchTarget;
  #frameLimit = Infinity;
  #framesOut = 0;
  #bytesPerFrame = 0;
  #batchFrames = 0;
  #timer = null;
  #watcher = null;
  #waiting = false;
  #startTime = null;
  #ended = false;
  #seconds;
  // True only while this stream owns the running capture: stopCapture() ends whichever capture
  // is running, so a stream must never call it for a capture another stream has started since.
  #capturing = false;

  constructor(pid, { intervalMs, highWaterMark, signal, endOnTargetExit, seconds }) {
    super({ highWaterMark });
    this.#intervalMs = intervalMs;
    this.#watchTarget = endOnTargetExit;
    this.#seconds = seconds;
    this.pid = pid;
    /** @type {{ sampleRate: number, channels: number, bits: number, sampleFormat: string } | null} */
    this.format = null;
    this.targetExited = false;
    // Not given to super(): an aborted signal would destroy the stream before its fields exist.
    if (signal) addAbortSignal(signal, this);
  }

  /** When frame 0 was captured, on performance.now()'s clock; null until the first frame. */
  get startTime() {
    if (this.#startTime === null && this.#source !== null) this.#startTime = this.#source.origin();
    return this.#startTime;
  }

  /** Ends the capture after handing out what it has buffered; the stream then ends. */
  stop() {
    if (!this.#capturing) return;
    const last = this.#releaseCapture();
    if (this.destroyed) return;
    if (last) this.#pushFrames(last);
    this.#end();
  }

  #end() {
    if (this.#ended) return;
    this.#ended = true;
    this.push(null);
  }

  // The capture runs.
  [kAttach](source) {
    this.#source = source;
    this.format = source.format;
    this.#bytesPerFrame = (source.format.channels * source.format.bits) / 8;
    if (this.#seconds !== undefined) this.#frameLimit = Math.round(this.#seconds * source.format.sampleRate);
    this.#capturing = true;
    if (this.#watchTarget) {
      this.#watcher = setInterval(() => this.#checkTarget(), TARGET_CHECK_MS);
      this.#watcher.unref();
    }
    if (source.announces) {
      this.#batchFrames = Math.max(1, Math.round((source.format.sampleRate * this.#intervalMs) / 1000));
      source.capture.setNotifyFrames(Math.min(this.#batchFrames, this.#frameLimit));
    }
  }

  // A capture object's events.
  onCaptureEvent(kind) {
    if (!this.#capturing || this.destroyed) return;
    if (kind === 'lost') {
      this.#endForLostCapture();
    } else if (this.#waiting) {
      this.#pull();
    }
  }

  _read() {
    if (!this.#capturing) return;
    if (this.#source.announces) {
      // Already waiting: the next announcement pulls, and a read before it would find too little.
      if (!this.#waiting) this.#pull();
    } else {
      this.#schedule();
    }
  }

  _destroy(error, callback) {
    this.#clearTimers();
    this.#releaseCapture();
    callback(error);
  }

  // Takes what is there; when the consumer wants more than that, the next announcement pulls.
  #pull() {
    this.#waiting = false;
    const chunk = this.#take();
    if (this.destroyed || !this.#capturing) return;
    if (chunk === null || this.#pushFrames(chunk)) this.#waiting = true;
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
    if (chunk === null || this.#pushFrames(chunk)) this.#schedule();
  }

  // Pushes frames up to the limit `seconds` sets, ending the stream there; false once the
  // consumer is behind (or the stream has ended).
  #pushFrames(chunk) {
    if (this.#ended) return false;
    const room = this.#frameLimit - this.#framesOut;
    const frames = chunk.length / this.#bytesPerFrame;
    if (frames < room) {
      this.#framesOut += frames;
      // The last batch is announced once the limit is there, not a whole batch later.
      if (this.#source.announces && room - frames < this.#batchFrames) this.#source.capture.setNotifyFrames(room - frames);
      return this.push(chunk);
    }
    this.#framesOut += room;
    if (room > 0) this.push(chunk.subarray(0, room * this.#bytesPerFrame));
    // Ended first: what the capture still holds lies beyond the limit.
    this.#end();
    this.#releaseCapture();
    return false;
  }

  // Lost frames keep their place as silence, so that frame i stays at startTime + i / rate.
  #pushSilence(frames) {
    for (let left = frames; left > 0 && this.#framesOut < this.#frameLimit; left -= SILENCE_CHUNK_FRAMES) {
      this.#pushFrames(Buffer.alloc(Math.min(left, SILENCE_CHUNK_FRAMES) * this.#bytesPerFrame));
    }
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

  // Everything captured before the loss is handed out first; the error follows once it is read.
  #endForLostCapture() {
    const error = fromCapture(this.#source.failure());
    const last = this.#releaseCapture();
    if (last) this.#pushFrames(last);
    const failOnceRead = () => {
      if (this.destroyed) return;
      if (this.readableLength > 0) {
        setTimeout(failOnceRead, 5);
        return;
      }
      this.destroy(error);
    };
    failOnceRead();
  }

  #take(read = () => this.#source.read()) {
    let chunk;
    let dropped;
    try {
      chunk = read();
      dropped = this.#source.takeDropped();
    } catch (error) {
      this.destroy(fromNative(error));
      return null;
    }
    // Known once the first frame is: kept, since a released capture can no longer tell it.
    if (this.#startTime === null && (chunk !== null || dropped)) this.#startTime = this.#source.origin();
    if (dropped) {
      this.emit('overrun', dropped);
      this.#pushSilence(dropped.frames);
    }
    return chunk;
  }

  // Ends the capture: what it still held, or null.
  #releaseCapture() {
    if (!this.#capturing) return null;
    this.#capturing = false;
    this.#clearTimers();
    return this.#take(() => this.#source.finish());
  }

  #clearTimers() {
    clearTimeout(this.#timer);
    this.#timer = null;
    // A watcher is an interval or, once the process has ended, a timeout: either clear ends it.
    clearInterval(this.#watcher);
    this.#watcher = null;
  }
}

/**
 * Starts capturing the audio of process `pid` on this thread, which waits for the start, and
 * answers a Readable of its PCM. A start that fails is emitted as 'error'.
 * @param {number} pid
 * @param {object} [options]
 */
function createCaptureStream(pid, options = {}) {
  const settings = checkCaptureOptions(options);
  requireFixedFormat(settings, 'with createCaptureStream (openCaptureStream takes any)');
  checkPid(pid);
  const native = settings.native || require('../index.js');
  const stream = new CaptureStream(pid, settings);
  if (stream.destroyed) return stream; // an aborted signal: nothing is started
  if (!processExists(pid)) {
    // Reported as 'error' on a later tick, so listeners attached after creation see it.
    stream.destroy(noSuchProcess(pid));
    return stream;
  }
  try {
    const format = formatOf(native.startCapture(pid));
    stream[kAttach](new PolledSource(native, format, performance.now()));
  } catch (error) {
    stream.destroy(fromNative(error));
  }
  return stream;
}

// A stand-in of the four functions is started here, on the calling thread.
function startPolled(pid, native, settings) {
  requireFixedFormat(settings, 'with a module of the four functions');
  const startedAt = performance.now();
  let format;
  try {
    format = formatOf(native.startCapture(pid));
  } catch (error) {
    throw fromNative(error);
  }
  const stream = new CaptureStream(pid, settings);
  stream[kAttach](new PolledSource(native, format, startedAt));
  return stream;
}

async function startObject(pid, module, settings) {
  const { signal } = settings;
  let stream = null;
  const capture = new module.Capture(
    { pid, mode: settings.mode, sampleRate: settings.sampleRate, channels: settings.channels, sampleFormat: settings.sampleFormat,
      intervalMs: Math.min(Math.max(1, Math.round(settings.intervalMs)), MAX_INTERVAL_MS) },
    (kind) => stream && stream.onCaptureEvent(kind),
  );
  const onAbort = () => capture.abort();
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  let format;
  try {
    format = await capture.start();
  } catch (error) {
    throw error && error.code === 'ABORT_ERR' && signal && signal.aborted ? abortError(signal.reason) : fromCapture(error);
  } finally {
    if (signal) signal.removeEventListener('abort', onAbort);
  }
  if (signal && signal.aborted) {
    capture.stop();
    throw abortError(signal.reason);
  }
  stream = new CaptureStream(pid, settings);
  stream[kAttach](new ObjectSource(module, capture, formatOf(format)));
  return stream;
}

/**
 * Starts capturing the audio of process `pid` (and its child processes; or, in the exclude
 * mode, everything else) and answers a promise of the Readable of its PCM, once the capture
 * runs. The start runs on the capture's own thread; a start that fails rejects the promise.
 * @param {number} pid
 * @param {object} [options]
 */
async function openCaptureStream(pid, options = {}) {
  const settings = checkCaptureOptions(options);
  checkPid(pid);
  const { signal } = settings;
  if (signal && signal.aborted) throw abortError(signal.reason);
  if (!processExists(pid)) throw noSuchProcess(pid);
  const native = settings.native || defaultCaptureModule();
  if (typeof native.Capture === 'function') return startObject(pid, native, settings);
  return startPolled(pid, native, settings);
}

module.exports = { createCaptureStream, openCaptureStream };
