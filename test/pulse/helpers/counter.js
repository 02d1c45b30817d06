'use strict';
// The reference method of the timing suite: players of counter files, whose every frame of a
// channel is 1 + i % 30000, so that each frame of a recording says which frame of which stream
// it is; a recorder of the sink itself (parec of its monitor on PulseAudio, pw-record of the sink
// on PipeWire) beside the capture in the same run; and the comparison of the two, stream by
// stream, frame by frame.
const { spawn } = require('node:child_process');
const { track } = require('./audio');
const { startParec, startRecorder } = require('./capture');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { wavHeader } = require('../../../lib/wav.js');

const RATE = 48000;
const PERIOD = 30000;
const SINK = 'vrin_null';
const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');
const onPipeWire = soundServer.name === 'pipewire';

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-counter-'));
const groups = new Set();
process.on('exit', () => {
  for (const child of groups) child.killAll();
  fs.rmSync(folder, { recursive: true, force: true });
});

// A stereo s16 file (raw, or WAV for pw-play) of a counter on the given channels ('left',
// 'right' or 'both'; 'indexed': the counter on the left, on the right which PERIOD of it, for
// silences longer than a PERIOD), or of a sine at `amplitude` on both when `hz` is given.
function signalFile({ seconds, on = 'both', hz, amplitude = 0.5, wav = false }) {
  const name = `${hz ? `sine-${hz}-${amplitude}` : `counter-${on}`}-${seconds}.${wav ? 'wav' : 'raw'}`;
  const file = path.join(folder, name);
  if (fs.existsSync(file)) return file;
  const frames = Math.round(seconds * RATE);
  const pcm = Buffer.alloc(frames * 4);
  for (let f = 0; f < frames; f++) {
    const value = hz ? Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * hz * f) / RATE)) : 1 + (f % PERIOD);
    if (hz || on !== 'right') pcm.writeInt16LE(value, 4 * f);
    if (on === 'indexed') pcm.writeInt16LE(1 + Math.floor(f / PERIOD), 4 * f + 2);
    else if (hz || on !== 'left') pcm.writeInt16LE(value, 4 * f + 2);
  }
  fs.writeFileSync(file, wav ? Buffer.concat([wavHeader({ sampleRate: RATE, channels: 2, bits: 16 }, pcm.length), pcm]) : pcm);
  return file;
}

// Players as command lines: pacat (the PulseAudio API) and pw-play (PipeWire's own).
const pacat = (file) => `pacat --raw --format=s16le --rate=${RATE} --channels=2 --latency-msec=30 '${file}'`;
const pwPlay = (file) => `pw-play '${file}'`;

// A shell running script in a process group of its own, so that kill() ends all it started.
function shell(script) {
  const child = track(spawn('sh', ['-c', script], { stdio: 'ignore', detached: true }));
  child.killAll = (signal = 'SIGKILL') => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // gone already
    }
  };
  groups.add(child);
  child.exited.then(() => groups.delete(child));
  return child;
}

// Everything the sink plays, from now on.
function startSinkRecorder() {
  if (onPipeWire) {
    return startRecorder('pw-record', ['--target', SINK, '-P', '{ stream.capture.sink=true }',
      '--format', 's16', '--rate', String(RATE), '--channels', '2', '-']);
  }
  return startParec({ device: `${SINK}.monitor` });
}

// What one stream's monitor gives, from now on, as a client that knows its sink input would.
function startStreamRecorder(sinkInput) {
  return startParec({ monitorStream: sinkInput });
}

// Where each frame of the counter on `channel` (0 left, 1 right; 'indexed': an indexed file's) is
// in a stereo recording: the recording's frame of each of the stream's frames k. An indexed
// counter says its k; a plain one wraps every PERIOD frames, and each value is taken for the
// frame nearest to where the one before it and the time between put it.
function follow(samples, channel) {
  const at = new Map();
  let last = null;
  const indexed = channel === 'indexed';
  for (let f = 0; f < samples.length / 2; f++) {
    const value = samples[2 * f + (channel === 1 ? 1 : 0)];
    if (value === 0) continue;
    let k = value - 1;
    if (indexed) k += (samples[2 * f + 1] - 1) * PERIOD;
    else if (last !== null) {
      const expected = last.k + (f - last.f);
      const step = (((k - expected) % PERIOD) + PERIOD + PERIOD / 2) % PERIOD - PERIOD / 2;
      k = expected + step;
    }
    if (!at.has(k)) at.set(k, f);
    last = { k, f };
  }
  return at;
}

// The first and last stream frame that a recording holds.
function rangeOf(at) {
  let first = Infinity;
  let last = -Infinity;
  for (const k of at.keys()) {
    first = Math.min(first, k);
    last = Math.max(last, k);
  }
  return [first, last];
}

// The frames of the stream between the first and the last that a recording lacks.
function missingInside(at) {
  const [first, last] = rangeOf(at);
  return at.size === 0 ? 0 : last - first + 1 - at.size;
}

// One stream in the capture and in the sink's recording: the frames the sink played that the
// capture lacks (before its first, inside, after its last), and where the capture has each frame
// against the sink, in frames (its spread: 0 for a stream at its time throughout) and in ms on
// the common clock at the first and last frame both hold.
function compare(capture, sink, channel = 0) {
  const ours = follow(capture.samples, channel);
  const theirs = follow(sink.samples, channel);
  if (theirs.size === 0 || ours.size === 0) return { heard: false, sinkFrames: theirs.size, frames: ours.size };
  const [first, last] = rangeOf(ours);
  let head = 0;
  let inside = 0;
  let tail = 0;
  let minShift = Infinity;
  let maxShift = -Infinity;
  let common = null;
  let misplaced = 0;
  // When the frames lost inside were played, on the sink's recorder's clock.
  const lostMs = [Infinity, -Infinity];
  for (const k of theirs.keys()) {
    if (!ours.has(k)) {
      if (k < first) head++;
      else if (k > last) tail++;
      else {
        inside++;
        const at = sink.origin + (theirs.get(k) / RATE) * 1000;
        lostMs[0] = Math.min(lostMs[0], at);
        lostMs[1] = Math.max(lostMs[1], at);
      }
      continue;
    }
    const shift = ours.get(k) - theirs.get(k);
    minShift = Math.min(minShift, shift);
    maxShift = Math.max(maxShift, shift);
    common ??= { first: k, shift };
    common.last = k;
    // Placed after a gap where the server's timing put it, a stream may be off by up to the
    // jitter of that timing, 3 ms.
    if (Math.abs(shift - common.shift) > (3 * RATE) / 1000) misplaced++;
  }
  const offMs = (k) => capture.origin + (ours.get(k) / RATE) * 1000 - (sink.origin + (theirs.get(k) / RATE) * 1000);
  return {
    heard: true,
    frames: ours.size,
    sinkFrames: theirs.size,
    head,
    inside,
    tail,
    extra: [...ours.keys()].filter((k) => !theirs.has(k)).length,
    spread: maxShift - minShift,
    shift: [minShift, maxShift],
    // Frames more than 3 ms from where the first common one puts them; how far the last is
    // from there, in ms.
    misplaced,
    movedMs: common ? (ours.get(common.last) - theirs.get(common.last) - common.shift) / (RATE / 1000) : NaN,
    lostMs,
    offFirstMs: common ? offMs(common.first) : NaN,
    offLastMs: common ? offMs(common.last) : NaN,
  };
}

// The frames of silence before the first sound of a recording, in ms.
function leadingMs(samples) {
  let f = 0;
  while (f < samples.length / 2 && samples[2 * f] === 0 && samples[2 * f + 1] === 0) f++;
  return (f / RATE) * 1000;
}

module.exports = {
  RATE,
  soundServer,
  onPipeWire,
  signalFile,
  pacat,
  pwPlay,
  shell,
  startSinkRecorder,
  startStreamRecorder,
  follow,
  missingInside,
  compare,
  leadingMs,
};
