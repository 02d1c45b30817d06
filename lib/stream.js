'use strict';
// A Readable of the PCM that one capture produces. openCaptureStream starts a capture object of
// the capture module, whose start runs on the capture's own thread and whose frames are
// announced when a batch is ready; createCaptureStream (and a stand-in module of the four
// functions) starts the module's one capture on the calling thread and polls it. A target
// followed by name is a run of captures, one for each process of that name, on one timeline.
const { Readable, addAbortSignal } = require('node:stream');
const { performance } = require('node:perf_hooks');
const { defaultCaptureModule } = require('./internal/capture-module.js');
const { abortError, fromCapture, fromNative } = require('./internal/errors.js');
const { checkPid, checkTarget, noSuchProcess, processExists, watchProcess } = require('./target.js');
const { checkCaptureOptions, checkFollowing, checkInterval, requireFixedFormat } = require('./internal/capture-options.js');
const { formatValue: formatOf } = require('./internal/pcm-format.js');
const { chooseFirst, processesNamedNow } = require('./internal/name-target.js');
const { NameFollower } = require('./internal/follow.js');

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
const kAwait = Symbol('await');
const kFollow = Symbol('follow');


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
  // Also what was dropped since the last read, for a reader that takes nothing now.
  takeDroppedUnread() {
    return this.capture.takeDropped(true);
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
function readableOptions(highWaterMark, objectMode) {
  const options = Object.create(null);
  if (highWaterMark !== undefined) options.highWaterMark = highWaterMark;
  options.objectMode = objectMode;
  return options;
}

// The interleaved samples of a Buffer of frames, without a copy: every Buffer the stream hands
// out starts at a multiple of 8 bytes (its own allocation, or a slice of Node's pool, which
// aligns them) plus whole frames, so at a multiple of its samples' size.
function samplesOf(bytes, sampleFormat) {
  const Samples = sampleFormat === 'f32' ? Float32Array : Int16Array;
  const aligned = bytes.byteOffset % Samples.BYTES_PER_ELEMENT === 0 ? bytes : Buffer.from(bytes);
  return new Samples(aligned.buffer, aligned.byteOffset, aligned.length / Samples.BYTES_PER_ELEMENT);
}

// Frames in what a source answers: Buffers, and numbers of frames of silence.
function framesIn(pieces, bytesPerFrame) {
  let frames = 0;
  for (const piece of pieces) frames += typeof piece === 'number' ? piece : piece.length / bytesPerFrame;
  return frames;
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
  #targetWatch = null;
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
  // Chunks as objects with their time, and blocks of a fixed number of frames (0: as they come).
  #objectMode;
  #framesPerChunk;
  #block = [];
  #blockFrames = 0;
  #chunkFrame = 0;
  // A target followed by name: its follower while it goes on, where the current run's frame 0
  // lies in the stream, whether that is known yet, and every frame handed over so far.
  #follower = null;
  #runStart = 0;
  #runPlaced = true;
  #queuedFrames = 0;

  constructor(pid, { intervalMs, highWaterMark, signal, endOnTargetExit, seconds, objectMode, framesPerChunk }) {
    // Blocks stay blocks only in object mode: read() would join Buffers.
    super(readableOptions(highWaterMark, objectMode || framesPerChunk !== undefined));
    this.#intervalMs = intervalMs;
    this.#watchTarget = endOnTargetExit;
    this.#seconds = seconds;
    this.#objectMode = objectMode;
    this.#framesPerChunk = framesPerChunk || 0;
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
    if (!this.#capturing && this.#follower === null) return;
    const last = this.#endCapture();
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
    this.#configure(source.format);
    this.#attachRun(source);
  }

  // No process of the name it follows plays yet: frame 0 is now, and silence until one does.
  [kAwait](format) {
    this.#configure(format);
    this.#startTime = performance.now();
    this.#runPlaced = false;
  }

  // From now on each end of the process is a run's end, and a process of that name the next run.
  [kFollow](name, sessions, start) {
    this.followedName = name;
    this.#follower = new NameFollower({
      name,
      sessions,
      start,
      onRun: (source, pid) => this.#attachRun(source, pid),
      onFailure: (error) => this.#endForFailedRun(error),
    });
    if (!this.#capturing) this.#follower.look();
  }

  // A capture object's events.
  onCaptureEvent(kind) {
    if (!this.#capturing || this.destroyed) return;
    if (kind === 'lost') {
      this.#endForLostCapture();
    } else if (kind === 'overrun') {
      this.#takeDropped();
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
    if (this.#capturing) {
      if (!this.#source.announces) {
        this.#schedule();
      } else if (!this.#waiting) {
        // Already waiting: the next announcement pulls, and a read before it would find too little.
        this.#pull();
      }
    } else if (this.#follower !== null) {
      // Between runs: the next run's first announcement pulls.
      this.#waiting = true;
    } else {
      this.#finish();
    }
  }

  _destroy(error, callback) {
    this.#endCapture();
    this.#pending = [];
    this.#block = [];
    callback(error);
  }

  #configure(format) {
    this.format = format;
    this.#bytesPerFrame = (format.channels * format.bits) / 8;
    this.#batchFrames = Math.max(1, Math.round((format.sampleRate * this.#intervalMs) / 1000));
    this.#silencePieceFrames = this.#silencePiece();
    if (this.#seconds !== undefined) {
      this.#frameLimit = Math.round(this.#seconds * format.sampleRate);
      this.#deadline = setTimeout(() => this.stop(), this.#seconds * 1000 + SECONDS_GRACE_MS);
      this.#deadline.unref();
    }
  }

  // Within the highWaterMark (objects count one chunk each), or one batch where that is larger;
  // with fixed blocks, whole blocks.
  #silencePiece() {
    const withinMark = this.readableObjectMode ? 0 : Math.floor(this.readableHighWaterMark / this.#bytesPerFrame);
    const frames = Math.min(SILENCE_CHUNK_FRAMES, Math.max(this.#batchFrames, withinMark));
    const block = this.#framesPerChunk;
    return block === 0 ? frames : Math.max(block, frames - (frames % block));
  }

  #attachRun(source, pid = this.pid) {
    this.#source = source;
    this.pid = pid;
    this.#capturing = true;
    if (this.#watchTarget) {
      this.#targetWatch = watchProcess(pid);
      this.#watcher = setInterval(() => this.#checkTarget(), TARGET_CHECK_MS);
      this.#watcher.unref();
    }
    if (source.announces) source.capture.setNotifyFrames(Math.max(1, Math.min(this.#batchFrames, this.#frameLimit - this.#framesOut)));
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

  // The capture is over and all it gave is handed out: the end, or the loss's error once the
  // last block is read.
  #finish() {
    if (this.#failure === null) {
      this.#end();
    } else if (this.#blockFrames > 0) {
      this.#pushBlock();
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
    // The last block of a stream that ends is what there is of it.
    if (this.#blockFrames > 0) this.#pushBlock();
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
      if (this.#capturing && this.#source.announces && room - frames < this.#batchFrames) this.#source.capture.setNotifyFrames(room - frames);
      return this.#framesPerChunk === 0 && !this.#objectMode ? this.#hand(chunk) : this.#pushShaped(chunk);
    }
    this.#framesOut += room;
    if (room > 0) this.#pushShaped(chunk.subarray(0, room * this.#bytesPerFrame));
    // Ended first: what the capture still holds lies beyond the limit.
    this.#end();
    this.#endCapture();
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

  // Frames as the consumer asked for them: in blocks of framesPerChunk, each as an object.
  #pushShaped(chunk) {
    const block = this.#framesPerChunk;
    if (block === 0) return this.#pushChunk(chunk);
    const frameBytes = this.#bytesPerFrame;
    const frames = chunk.length / frameBytes;
    let at = 0;
    let wantsMore = true;
    if (this.#blockFrames > 0) {
      at = Math.min(block - this.#blockFrames, frames);
      this.#block.push(chunk.subarray(0, at * frameBytes));
      this.#blockFrames += at;
      if (this.#blockFrames < block) return true;
      wantsMore = this.#pushBlock();
    }
    for (; frames - at >= block; at += block) wantsMore = this.#pushChunk(chunk.subarray(at * frameBytes, (at + block) * frameBytes));
    if (at < frames) {
      this.#block.push(chunk.subarray(at * frameBytes));
      this.#blockFrames = frames - at;
    }
    return wantsMore;
  }

  #pushBlock() {
    const parts = this.#block;
    this.#block = [];
    this.#blockFrames = 0;
    return this.#pushChunk(parts.length === 1 ? parts[0] : Buffer.concat(parts));
  }

  #pushChunk(bytes) {
    if (!this.#objectMode) return this.#hand(bytes);
    const frame = this.#chunkFrame;
    const frames = bytes.length / this.#bytesPerFrame;
    this.#chunkFrame += frames;
    const time = this.startTime + (frame / this.format.sampleRate) * 1000;
    return this.#hand({ data: samplesOf(bytes, this.format.sampleFormat), frame, frames, time });
  }

  #checkTarget() {
    if (this.#targetWatch.runs()) return;
    clearInterval(this.#watcher);
    this.#watcher = setTimeout(() => this.#endForTargetExit(), TARGET_EXIT_SETTLE_MS);
  }

  #endForTargetExit() {
    this.#watcher = null;
    if (!this.#capturing) return;
    if (this.#follower !== null) {
      this.#endRun();
      return;
    }
    this.targetExited = true;
    this.emit('targetexit', this.pid);
    this.stop();
  }

  // The followed process has ended: what its capture held, then silence until the next run.
  #endRun() {
    const pid = this.pid;
    const last = this.#releaseRun();
    this.emit('targetexit', pid);
    if (this.destroyed) return;
    this.#enqueue(last);
    if (this.#pushPending()) this.#waiting = true;
    this.#runPlaced = false;
    this.#follower.look();
  }

  // Everything captured before the loss is handed out first; the error follows once it is read.
  #endForLostCapture() {
    this.#failure = fromCapture(this.#source.failure());
    this.#enqueue(this.#endCapture());
    if (this.#pushPending()) this.#finish();
  }

  // A process of the followed name that could not be captured: the stream ends with why, after
  // what it had.
  #endForFailedRun(error) {
    if (this.destroyed || this.#ended) return;
    this.#failure = error;
    this.#enqueue(this.#endCapture());
    if (this.#pushPending()) this.#finish();
  }

  // Frames dropped while the reader takes nothing: told now, their silence queued in their place.
  #takeDropped() {
    let dropped;
    try {
      dropped = this.#source.takeDroppedUnread();
    } catch (error) {
      this.destroy(fromNative(error));
      return;
    }
    if (!dropped) return;
    if (!this.#runPlaced) this.#enqueue(this.#placeRun());
    this.#enqueue([this.#lost(dropped)]);
    if (this.#follower !== null) this.#queuedFrames += dropped.frames;
    if (this.#waiting) this.#pull();
  }

  // Lost frames keep their place as silence, so that frame i stays at startTime + i / rate.
  #lost(dropped) {
    this.emit('overrun', { frames: dropped.frames, at: this.#runStart + dropped.at });
    return dropped.frames;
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
    if (this.#follower === null) return dropped ? [this.#lost(dropped), ...(pieces || [])] : pieces;
    if (pieces === null && !dropped) return null;
    const taken = this.#runPlaced ? [] : this.#placeRun();
    if (dropped) {
      taken.push(this.#lost(dropped));
      this.#queuedFrames += dropped.frames;
    }
    if (pieces !== null) {
      taken.push(...pieces);
      this.#queuedFrames += framesIn(pieces, this.#bytesPerFrame);
    }
    return taken;
  }

  // A run's first frame: its place on the stream's timeline, after silence since the last run
  // (none where its first frame's time lies before what the stream has already had).
  #placeRun() {
    const sinceStart = this.#source.origin() - this.startTime;
    const frame = Math.max(this.#queuedFrames, Math.round((sinceStart * this.format.sampleRate) / 1000));
    const silence = frame - this.#queuedFrames;
    this.#queuedFrames = frame;
    this.#runStart = frame;
    this.#runPlaced = true;
    this.emit('target', { pid: this.pid, frame });
    return silence > 0 ? [silence] : [];
  }

  // Between runs, the stop: the time since the last frame is silence.
  #silenceUntilNow() {
    const now = Math.round(((performance.now() - this.startTime) * this.format.sampleRate) / 1000);
    const silence = now - this.#queuedFrames;
    if (silence <= 0) return null;
    this.#queuedFrames = now;
    return [silence];
  }

  // Ends the capture for good, and the following: what it still held, or null.
  #endCapture() {
    clearTimeout(this.#deadline);
    this.#deadline = null;
    const follower = this.#follower;
    this.#follower = null;
    if (follower !== null) follower.stop();
    if (this.#capturing) return this.#releaseRun();
    return follower !== null && this.format !== null ? this.#silenceUntilNow() : null;
  }

  // Ends the current run's capture: what it still held, or null.
  #releaseRun() {
    if (!this.#capturing) return null;
    this.#capturing = false;
    clearTimeout(this.#timer);
    this.#timer = null;
    // A watcher is an interval or, once the process has ended, a timeout: either clear ends it.
    clearInterval(this.#watcher);
    this.#watcher = null;
    this.#targetWatch?.close();
    this.#targetWatch = null;
    return this.#take(() => this.#source.finish());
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

// A capture object of `module` on `pid`, once it runs: its source, with its events to `onEvent`.
async function startCaptureObject(pid, module, settings, signal, onEvent) {
  const capture = new module.Capture(objectOptions(pid, settings), onEvent);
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
  return afterStart(() => new ObjectSource(module, capture, formatOf(format)), () => capture.stop());
}

async function startObject(pid, module, settings) {
  if (typeof module.maxIntervalMs === 'number') checkInterval(settings, module.maxIntervalMs, 'for a capture, which keeps two intervals');
  let stream = null;
  const source = await startCaptureObject(pid, module, settings, settings.signal, (kind) => stream && stream.onCaptureEvent(kind));
  return afterStart(() => {
    const started = new CaptureStream(pid, settings);
    started[kAttach](source);
    stream = started;
    return stream;
  }, () => source.finish());
}

async function openPid(pid, settings) {
  if (!processExists(pid)) throw noSuchProcess(pid);
  const native = settings.native || defaultCaptureModule();
  if (typeof native.Capture === 'function') return startObject(pid, native, settings);
  return startPolled(pid, native, settings);
}

// A stream that follows `name`: on the process found now, or, with none, silence until one plays.
async function openFollowing(name, entry, settings) {
  const module = settings.native || defaultCaptureModule();
  let stream;
  if (entry !== null) {
    stream = await openPid(entry.pid, settings);
  } else {
    if (typeof module.maxIntervalMs === 'number') checkInterval(settings, module.maxIntervalMs, 'for a capture, which keeps two intervals');
    stream = new CaptureStream(null, settings);
    stream[kAwait](formatOf(settings));
  }
  const startRun = (pid, signal) => startCaptureObject(pid, module, settings, signal, (kind) => stream.onCaptureEvent(kind));
  stream[kFollow](name, settings.sessions, startRun);
  return stream;
}

async function openByName({ name, follow }, settings) {
  const entries = await processesNamedNow(name, settings.sessions);
  const { signal } = settings;
  if (signal && signal.aborted) throw abortError(signal.reason);
  const entry = chooseFirst(entries, name, follow);
  return follow ? openFollowing(name, entry, settings) : openPid(entry.pid, settings);
}

/**
 * Starts capturing the audio of process `pid` (and its child processes; or, in the exclude
 * mode, everything else) and answers a promise of the Readable of its PCM, once the capture
 * runs. The start runs on the capture's own thread; a start that fails rejects the promise.
 * The target may be `{ name }`, the process of that name that plays, and `{ name, follow: true }`
 * goes on with the next process of that name each time the last one ends.
 * @param {number | { name: string, follow?: boolean }} target
 * @param {object} [options]
 */
async function openCaptureStream(target, options = {}) {
  const settings = checkCaptureOptions(options);
  const wanted = checkTarget(target);
  if (wanted.follow) checkFollowing(settings);
  const { signal } = settings;
  if (signal && signal.aborted) throw abortError(signal.reason);
  return wanted.name === undefined ? openPid(wanted.pid, settings) : openByName(wanted, settings);
}

module.exports = { createCaptureStream, openCaptureStream };
