'use strict';
// A Readable of the PCM that one capture produces. openCaptureStream starts a capture object of
// the capture module, whose start runs on the capture's own thread and whose frames are
// announced when a batch is ready; createCaptureStream (and a stand-in module of the four
// functions) starts the module's one capture on the calling thread and polls it.
const { Readable, addAbortSignal } = require('node:stream');
const { performance } = require('node:perf_hooks');
const { abortError, fromCapture, fromNative } = require('./internal/errors.js');
const { checkPid, noSuchProcess, processExists } = require('./target.js');
const { checkCaptureOptions, checkInterval, requireFixedFormat } = require('./internal/capture-options.js');
const { formatValue: formatOf } = require('./internal/pcm-format.js');

// How often a capture looks whether its process still runs: an end is noticed within a second.
const TARGET_CHECK_MS = 500;
// After the process has ended, how long to wait for audio that the engine still carries.
const TARGET_EXIT_SETTLE_MS = 100;
// With `seconds`, how long after the last frame's time the stream ends all the same: an
// application that plays nothing is silence, which the engine may never send.
const SECONDS_GRACE_MS = 1000;
// Silence (in place of lost frames, or of a time the engine sent nothing for) is made as it is
// read, in pieces of at most this many frames.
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
// polled. read() and finish() answer null, or in order Buffers of frames and numbers of frames
// of silence.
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
    const chunk = this.native.readSamples();
    return chunk === null ? null : [chunk];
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
    const last = this.read();
    this.native.stopCapture();
    return last;
  }
}

// Readable's options inherit nothing: a name that Object.prototype was given (read, objectMode,
// encoding, ...) would be taken for one.
function readableOptions(highWaterMark) {
  const options = Object.create(null);
  if (highWaterMark !== undefined) options.highWaterMark = highWaterMark;
  return options;
}

class CaptureStream extends Readable {
  #source = null;
  #intervalMs;
  #watchTarget;
  #frameLimit = Infinity;
  #framesOut = 0;
  #bytesPerFrame = 0;
  #batchFrames = 0;
  #silencePieceFrames = 1;
  #timer = null;
  #watcher = null;
  #deadline = null;
  #waiting = false;
  #startTime = null;
  #ended = false;
  #seconds;
  // True only while this stream owns the running capture: stopCapture() ends whichever capture
  // is running, so a stream must never call it for a capture another stream has started since.
  #capturing = false;
  // What the capture handed over and the consumer has not had yet: Buffers, and numbers of
  // frames of silence, in order.
  #pending = [];
  // A lost capture's error, emitted once everything captured before has been read.
  #failure = null;
  // While an announcement is handed out: chunks may go to 'data' listeners directly.
  #announcing = false;

  constructor(pid, { intervalMs, highWaterMark, signal, endOnTargetExit, seconds }) {
    super(readableOptions(highWaterMark));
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
    this.#enqueue(last);
    if (this.#pushPending()) this.#finish();
  }

  // A lost capture fails only once what was read before it has been read: destroy() would drop it.
  read(size) {
    const chunk = super.read(size);
    if (this.#failure !== null && this.#pending.length === 0 && this.readableLength === 0) {
      process.nextTick(() => this.#finish());
    }
    return chunk;
  }

  // The capture runs.
  [kAttach](source) {
    this.#source = source;
    this.format = source.format;
    this.#bytesPerFrame = (source.format.channels * source.format.bits) / 8;
    this.#batchFrames = Math.max(1, Math.round((source.format.sampleRate * this.#intervalMs) / 1000));
    // Within the highWaterMark, or one batch where that is larger.
    this.#silencePieceFrames = Math.min(SILENCE_CHUNK_FRAMES,
      Math.max(this.#batchFrames, Math.floor(this.readableHighWaterMark / this.#bytesPerFrame)));
    this.#capturing = true;
    if (this.#seconds !== undefined) {
      this.#frameLimit = Math.round(this.#seconds * source.format.sampleRate);
      this.#deadline = setTimeout(() => this.stop(), this.#seconds * 1000 + SECONDS_GRACE_MS);
      this.#deadline.unref();
    }
    if (this.#watchTarget) {
      this.#watcher = setInterval(() => this.#checkTarget(), TARGET_CHECK_MS);
      this.#watcher.unref();
    }
    if (source.announces) source.capture.setNotifyFrames(Math.min(this.#batchFrames, this.#frameLimit));
  }

  // A capture object's events.
  onCaptureEvent(kind) {
    if (!this.#capturing || this.destroyed) return;
    if (kind === 'lost') {
      this.#endForLostCapture();
    } else if (this.#waiting) {
      this.#announcing = true;
      try {
        this.#pull();
      } finally {
        this.#announcing = false;
      }
    }
  }

  _read() {
    if (!this.#pushPending()) return;
    if (!this.#capturing) {
      this.#finish();
    } else if (this.#source.announces) {
      // Already waiting: the next announcement pulls, and a read before it would find too little.
      if (!this.#waiting) this.#pull();
    } else {
      this.#schedule();
    }
  }

  _destroy(error, callback) {
    this.#clearTimers();
    this.#releaseCapture();
    this.#pending = [];
    callback(error);
  }

  // Takes what is there; when the consumer wants more than that, the next announcement pulls.
  #pull() {
    this.#waiting = false;
    this.#enqueue(this.#take());
    if (this.#pushPending() && this.#capturing) this.#waiting = true;
  }

  #schedule() {
    if (this.#timer === null && this.#capturing) {
      this.#timer = setTimeout(() => this.#poll(), this.#intervalMs);
    }
  }

  #poll() {
    this.#timer = null;
    this.#enqueue(this.#take());
    // When push() answers false the consumer is behind: polling waits for the next _read(),
    // and meanwhile the module keeps the newest 2 s.
    if (this.#pushPending()) this.#schedule();
  }

  #enqueue(pieces) {
    if (pieces !== null) this.#pending.push(...pieces);
  }

  // Hands the consumer what is pending while it wants more: true once all is handed out and it
  // wants more still, false once it has enough (or the stream has ended).
  #pushPending() {
    while (this.#pending.length > 0) {
      if (this.#ended || this.destroyed) return false;
      const piece = this.#pending[0];
      let wantsMore;
      if (typeof piece === 'number') {
        const frames = Math.min(piece, this.#silencePieceFrames);
        if (piece > frames) this.#pending[0] = piece - frames;
        else this.#pending.shift();
        wantsMore = this.#pushFrames(Buffer.alloc(frames * this.#bytesPerFrame));
      } else {
        this.#pending.shift();
        wantsMore = this.#pushFrames(piece);
      }
      if (!wantsMore) return false;
    }
    return !this.#ended && !this.destroyed;
  }

  // The capture is over and all it gave is handed out: the end, or the loss's error.
  #finish() {
    if (this.#failure === null) {
      this.#end();
    } else if (this.readableLength === 0 && !this.destroyed) {
      const failure = this.#failure;
      this.#failure = null;
      this.destroy(failure);
    }
  }

  #end() {
    if (this.#ended) return;
    this.#ended = true;
    this.#pending = [];
    this.push(null);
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
      return this.#hand(chunk);
    }
    this.#framesOut += room;
    if (room > 0) this.push(chunk.subarray(0, room * this.#bytesPerFrame));
    // Ended first: what the capture still holds lies beyond the limit.
    this.#end();
    this.#releaseCapture();
    return false;
  }

  // A chunk to the consumer. Announced to a flowing stream that holds nothing and has handed out
  // data before, it goes to the 'data' listeners at once, as push() would hand it, without the
  // read that push() schedules for the next tick: this stream is already waiting for the next
  // announcement. Anything else (paused, buffered, a decoder, inside _read) takes push().
  #hand(chunk) {
    if (this.#announcing && this.readableFlowing === true && this.readableLength === 0 && this.readableDidRead &&
      this.readableEncoding === null && this.listenerCount('data') > 0) {
      this.emit('data', chunk);
      return true;
    }
    return this.push(chunk);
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
    this.#failure = fromCapture(this.#source.failure());
    this.#enqueue(this.#releaseCapture());
    if (this.#pushPending()) this.#finish();
  }

  // What the source answers, after the silence in place of what it dropped.
  #take(read = () => this.#source.read()) {
    let pieces;
    let dropped;
    try {
      pieces = read();
      dropped = this.#source.takeDropped();
    } catch (error) {
      this.destroy(fromNative(error));
      return null;
    }
    // Known once the first frame is: kept, since a released capture can no longer tell it.
    if (this.#startTime === null && (pieces !== null || dropped)) this.#startTime = this.#source.origin();
    if (!dropped) return pieces;
    // Lost frames keep their place as silence, so that frame i stays at startTime + i / rate.
    this.emit('overrun', dropped);
    return [dropped.frames, ...(pieces || [])];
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
    clearTimeout(this.#deadline);
    this.#deadline = null;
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
  let format;
  try {
    format = native.startCapture(pid);
  } catch (error) {
    stream.destroy(fromNative(error));
    return stream;
  }
  afterStart(() => stream[kAttach](new PolledSource(native, formatOf(format), performance.now())), () => native.stopCapture());
  return stream;
}

// What follows a start that succeeded; should it throw, the capture is given back first.
function afterStart(body, giveBack) {
  try {
    return body();
  } catch (error) {
    giveBack();
    throw error;
  }
}

// A stand-in of the four functions is started here, on the calling thread.
function startPolled(pid, native, settings) {
  requireFixedFormat(settings, 'with a module of the four functions');
  const startedAt = performance.now();
  let format;
  try {
    format = native.startCapture(pid);
  } catch (error) {
    throw fromNative(error);
  }
  return afterStart(() => {
    const stream = new CaptureStream(pid, settings);
    stream[kAttach](new PolledSource(native, formatOf(format), startedAt));
    return stream;
  }, () => native.stopCapture());
}

// What the capture object is given: its own properties alone, whatever Object.prototype holds.
function objectOptions(pid, settings) {
  return Object.assign(Object.create(null), {
    pid, mode: settings.mode, sampleRate: settings.sampleRate, channels: settings.channels, sampleFormat: settings.sampleFormat,
    intervalMs: Math.max(1, Math.round(settings.intervalMs)),
  });
}

async function startObject(pid, module, settings) {
  const { signal } = settings;
  if (typeof module.maxIntervalMs === 'number') checkInterval(settings, module.maxIntervalMs, 'for a capture, which keeps two intervals');
  let stream = null;
  const capture = new module.Capture(objectOptions(pid, settings), (kind) => stream && stream.onCaptureEvent(kind));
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
  return afterStart(() => {
    const started = new CaptureStream(pid, settings);
    started[kAttach](new ObjectSource(module, capture, formatOf(format)));
    stream = started;
    return stream;
  }, () => capture.stop());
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
