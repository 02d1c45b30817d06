'use strict';
// Every stream at its time, judged against a recorder of the sink in the same run: counter files
// (each frame of a channel says which frame of its stream it is) played by child processes,
// recorded through the stream API and by the sink's own recorder, and compared stream by stream.
// One table of cases, run on both servers.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { sinkInputOf } = require('../../scripts/pulse-server');
const { sleep } = require('./helpers/audio');
const { startCapture } = require('./helpers/capture');
const counter = require('./helpers/counter');

const { RATE, onPipeWire, soundServer, pacat, pwPlay, shell, signalFile } = counter;
const MS = RATE / 1000;
// PulseAudio renders a new stream as soon as it is ready, and now and then most of a fragment
// (10 ms) before the capture's monitor of it is linked: those first frames are not heard.
const FIRST_FRAGMENT = 10 * MS;

const running = new Set();
after(() => {
  for (const child of running) child.killAll();
});

function play(script) {
  const child = shell(script);
  running.add(child);
  child.exited.then(() => running.delete(child));
  return child;
}

function serverPids() {
  return soundServer.pids ? [soundServer.pids.pipewire, soundServer.pids.pulse] : [soundServer.pid];
}

const say = (name, r) => (r.heard
  ? `${name}: ${r.frames} frames (sink ${r.sinkFrames}), lost ${r.head} at the head, ${r.inside} inside, ` +
    `${r.tail} at the tail; against the sink's: spread ${r.spread} frames [${r.shift}], ` +
    `${r.offFirstMs.toFixed(1)} ms off at the first common frame, ${r.offLastMs.toFixed(1)} at the last`
  : `${name}: not heard (${r.frames} frames, sink ${r.sinkFrames})`);

// Runs a case: the sink's recorder, then the case's players and capture; both recordings.
async function beside(body) {
  const sinkRecorder = counter.startSinkRecorder();
  try {
    await sleep(300);
    const capture = await body();
    await sleep(100);
    return { capture, sink: await sinkRecorder.stop() };
  } finally {
    for (const child of [...running]) child.killAll();
    await sinkRecorder.stop();
  }
}

async function captureWhile(options, ms, actions = []) {
  const capture = await startCapture(options);
  await Promise.all([sleep(ms), ...actions.map(({ atMs, run }) => sleep(atMs).then(run))]);
  return capture.stop();
}

// A stream at its time has the same shift against the sink's recording at every frame, lost
// none of the sink's frames, and sits where the sink has it on the common clock.
// The head and the tail count only for a stream that starts, or ends, during the capture.
function assertAtItsTime(r, name, { head = Infinity, inside = 0, tail = Infinity, extra = 0, spread = MS } = {}) {
  assert.ok(r.heard, `${name}: not heard`);
  assert.ok(r.head <= head, `${name}: ${r.head} frames lost at the head`);
  assert.ok(r.inside <= inside, `${name}: ${r.inside} frames lost inside`);
  assert.ok(r.tail <= tail, `${name}: ${r.tail} frames lost at the tail`);
  assert.ok(r.extra <= extra, `${name}: ${r.extra} frames the sink never played`);
  assert.ok(r.spread <= spread, `${name}: placed against the sink's frames within ${r.spread} frames`);
  // The recorders' clocks agree only as far as the server's timing and the times their pieces
  // arrived tell: on PipeWire within about a fragment of each (its server's latencies leave out
  // its own buffering, pw-record's pieces are 2048 frames); that the streams of a case agree
  // with each other is checked to the frame.
  const offMs = onPipeWire ? 100 : 25;
  assert.ok(Math.abs(r.offFirstMs) < offMs && Math.abs(r.offLastMs) < offMs,
    `${name}: ${r.offFirstMs.toFixed(1)} and ${r.offLastMs.toFixed(1)} ms off the sink's recording`);
}

function lengthOffWallMs(capture) {
  return (capture.samples.length / capture.format.channels / RATE) * 1000 - (capture.stoppedAt - capture.origin);
}

// Two streams, one a channel: each at its time, and as far apart as at the sink.
function judgeTwo(t, recordings, options) {
  const [a, b] = [0, 1].map((channel) => counter.compare(recordings.capture, recordings.sink, channel));
  const apart = [a.shift[0] - b.shift[0], a.shift[1] - b.shift[1]];
  t.diagnostic(say('left stream', a));
  t.diagnostic(say('right stream', b));
  t.diagnostic(`the streams are ${apart} frames further apart than at the sink`);
  assertAtItsTime(a, 'left stream', options);
  assertAtItsTime(b, 'right stream', options);
  assert.ok(Math.max(...apart.map(Math.abs)) <= MS, `the streams are ${apart} frames further apart than at the sink`);
}

const twoPlayers = (player, seconds) => `${player(signalFile({ seconds, on: 'left', wav: player === pwPlay }))} & ` +
  `${player(signalFile({ seconds, on: 'right', wav: player === pwPlay }))} & wait`;

const cases = [
  ...[pacat, ...(onPipeWire ? [pwPlay] : [])].map((player) => ({
    name: `two streams of one tree (${player === pacat ? 'pacat' : 'pw-play'})`,
    async run() {
      const tree = play(twoPlayers(player, 9));
      await sleep(300);
      return captureWhile({ pid: tree.pid }, 8000);
    },
    judge: (t, recordings) => judgeTwo(t, recordings),
  })),
  {
    name: 'all but this process, two others playing',
    async run() {
      play(pacat(signalFile({ seconds: 5, on: 'left' })));
      play(pacat(signalFile({ seconds: 5, on: 'right' })));
      const quiet = play('exec sleep 10');
      await sleep(300);
      return captureWhile({ pid: quiet.pid, mode: 'exclude' }, 4000);
    },
    judge: (t, recordings) => judgeTwo(t, recordings),
  },
  {
    name: 'two streams that start together during a capture',
    async run() {
      const tree = play(`sleep 0.5; ${twoPlayers(pacat, 1.5)}; sleep 0.3`);
      return captureWhile({ pid: tree.pid }, 2800);
    },
    judge: (t, recordings) => judgeTwo(t, recordings, { head: onPipeWire ? 0 : FIRST_FRAGMENT, tail: 0 }),
  },
  {
    name: 'a server that stalls for 4 s',
    async run() {
      const player = play(`exec ${pacat(signalFile({ seconds: 10, on: 'indexed' }))}`);
      await sleep(300);
      const stall = (signal) => () => {
        serverPids().forEach((pid) => process.kill(pid, signal));
        this.stalled = [...(this.stalled ?? []), performance.now()];
      };
      this.stalled = [];
      return captureWhile({ pid: player.pid }, 8000, [{ atMs: 1500, run: stall('SIGSTOP') }, { atMs: 5500, run: stall('SIGCONT') }]);
    },
    judge(t, recordings) {
      const r = counter.compare(recordings.capture, recordings.sink, 'indexed');
      const off = lengthOffWallMs(recordings.capture);
      const [from, to] = this.stalled;
      t.diagnostic(`${say('the stream', r)}; length - wall ${off.toFixed(1)} ms; ${r.misplaced} frames misplaced, ` +
        `the last ${r.movedMs.toFixed(1)} ms from where the first puts it; lost inside from ` +
        `${(r.lostMs[0] - from).toFixed(0)} to ${(r.lostMs[1] - from).toFixed(0)} ms after the stall began (it lasted ${(to - from).toFixed(0)} ms)`);
      assert.ok(off < 30 && off > -60, `the stream is ${off.toFixed(1)} ms off the time it ran`);
      // The graph stops with the server and goes on where it was: what the sink's recorder has
      // around the stall keeps no wall time, and only the stream's length can be judged.
      if (onPipeWire) return;
      // PulseAudio plays the stall's time when it goes on, at once: what it played then lies in
      // what the capture had handed out as silence, and that alone is lost. The first piece
      // after it may be misplaced: it looks as new as what follows.
      assert.equal(r.extra, 0, `${r.extra} frames the sink never played`);
      assert.ok(Math.abs(r.movedMs) <= 3, `the frames after the stall moved ${r.movedMs.toFixed(1)} ms`);
      assert.ok(r.misplaced <= 20 * MS, `${r.misplaced} frames misplaced`);
      assert.ok(r.inside === 0 || (r.lostMs[0] >= from - 20 && r.lostMs[1] <= to + 50),
        `frames lost outside the stall: from ${(r.lostMs[0] - from).toFixed(0)} to ${(r.lostMs[1] - from).toFixed(0)} ms after it began`);
    },
  },
  {
    name: 'a player stopped for 3 s',
    async run() {
      const player = onPipeWire
        ? play(`exec ${pwPlay(signalFile({ seconds: 8, on: 'indexed', wav: true }))}`)
        : play(`exec ${pacat(signalFile({ seconds: 8, on: 'indexed' }))}`);
      await sleep(300);
      return captureWhile({ pid: player.pid }, 6000,
        [{ atMs: 1000, run: () => player.kill('SIGSTOP') }, { atMs: 4000, run: () => player.kill('SIGCONT') }]);
    },
    judge(t, recordings) {
      const r = counter.compare(recordings.capture, recordings.sink, 'indexed');
      t.diagnostic(`${say('the stream', r)}; length - wall ${lengthOffWallMs(recordings.capture).toFixed(1)} ms; ` +
        `${r.misplaced} frames misplaced, the last ${r.movedMs.toFixed(1)} ms from where the first puts it`);
      if (!onPipeWire) {
        assertAtItsTime(r, 'the stream');
        return;
      }
      // PipeWire's server holds back the player's last piece before the stop and hands it over
      // with the first after it, both as new as the other: one piece of 2048 frames at the
      // resume is out of place, and the rest where the sink has it.
      const piece = 2048;
      assertAtItsTime(r, 'the stream', { inside: piece, extra: piece, spread: Infinity });
      assert.ok(r.misplaced <= piece, `${r.misplaced} frames misplaced`);
      assert.ok(Math.abs(r.movedMs) <= 5, `the frames after the resume moved ${r.movedMs.toFixed(1)} ms`);
    },
  },
  ...[pacat, ...(onPipeWire ? [pwPlay] : [])].map((player) => ({
    name: `a stream's tail (${player === pacat ? 'pacat' : 'pw-play'})`,
    async run() {
      // 16 frames past a whole number of pieces: the last piece a monitor fills holds them, and
      // what the player plays after its end does not fill it before the stream is gone.
      const file = signalFile({ seconds: (4096 * 23 + 16) / RATE, on: 'both', wav: player === pwPlay });
      const tree = play(`sleep 0.3; ${player(file)}; sleep 0.5`);
      return captureWhile({ pid: tree.pid }, 3300);
    },
    judge(t, recordings) {
      const r = counter.compare(recordings.capture, recordings.sink, 0);
      t.diagnostic(say('the stream', r));
      assertAtItsTime(r, 'the stream', { head: onPipeWire ? 0 : FIRST_FRAGMENT, tail: 0 });
    },
  })),
];

test('every stream at its time, against the sink\'s recorder', async (t) => {
  for (const c of cases) {
    await t.test(c.name, async (t) => c.judge(t, await beside(() => c.run())));
  }
});

// A capture that starts must not change the graph under another client of the sink.
test('a capture leaves another recorder of the sink alone', async (t) => {
  const { capture, sink } = await beside(async () => {
    // PipeWire's own player asks no latency of its own: the graph runs at its default quantum.
    const file = signalFile({ seconds: 4, on: 'indexed', wav: onPipeWire });
    const player = play(`exec ${onPipeWire ? pwPlay(file) : pacat(file)}`);
    await sleep(1000);
    return captureWhile({ pid: player.pid }, 2000);
  });
  const missing = counter.missingInside(counter.follow(sink.samples, 'indexed'));
  t.diagnostic(`${soundServer.name}: the sink's recorder lost ${missing} frames; the capture ${say('heard', counter.compare(capture, sink, 'indexed'))}`);
  assert.equal(missing, 0, `the sink's recorder lost ${missing} frames while the capture started`);
});

// An application that already plays: the capture holds no more silence before its sound than a
// recorder of that one stream that starts at the same moment.
test('the head of an application already playing', async (t) => {
  const player = play(`exec ${pacat(signalFile({ seconds: 4, on: 'both' }))}`);
  const sinkInput = await sinkInputOf(player.pid);
  await sleep(500);
  const parec = counter.startStreamRecorder(sinkInput);
  const asked = performance.now();
  const capture = await captureWhile({ pid: player.pid }, 1000);
  const reference = await parec.stop();
  const oursMs = capture.origin - asked + counter.leadingMs(capture.samples);
  const theirsMs = reference.origin - reference.started + counter.leadingMs(reference.samples);
  t.diagnostic(`${soundServer.name}: the sound ${oursMs.toFixed(1)} ms after the start was asked for ` +
    `(${counter.leadingMs(capture.samples).toFixed(1)} ms of silence first); parec --monitor-stream ${theirsMs.toFixed(1)} ms ` +
    `(${counter.leadingMs(reference.samples).toFixed(1)} ms)`);
  assert.ok(oursMs <= theirsMs + 10, `the sound ${oursMs.toFixed(1)} ms after the start, parec's ${theirsMs.toFixed(1)} ms`);
});

// The down-mix to mono is the mean of the channels on both servers: a full-scale tone stays in
// range, and a stereo tone at -6 dBFS is -6 dBFS in mono.
test('mono is the mean of the channels', async (t) => {
  for (const [amplitude, sampleFormat] of [[0.99, 's16'], [0.99, 'f32'], [0.5, 's16']]) {
    await t.test(`${amplitude} of full scale, ${sampleFormat}`, async () => {
      const player = play(`exec ${pacat(signalFile({ seconds: 3, hz: 1000, amplitude }))}`);
      await sleep(300);
      const capture = await captureWhile({ pid: player.pid, channels: 1, sampleFormat }, 1500);
      player.killAll();
      const scale = sampleFormat === 'f32' ? 1 : 32768;
      const { samples } = capture;
      let first = 0;
      while (first < samples.length && samples[first] === 0) first++;
      let end = samples.length;
      while (end > first && samples[end - 1] === 0) end--;
      let peak = 0;
      let sum = 0;
      for (let i = first; i < end; i++) {
        peak = Math.max(peak, Math.abs(samples[i] / scale));
        sum += (samples[i] / scale) ** 2;
      }
      const levelDb = 20 * Math.log10(Math.sqrt((2 * sum) / Math.max(end - first, 1)));
      t.diagnostic(`${soundServer.name}: peak ${peak.toFixed(4)}, level ${levelDb.toFixed(2)} dBFS for a tone at ` +
        `${(20 * Math.log10(amplitude)).toFixed(2)} dBFS on both channels`);
      assert.ok(peak <= amplitude + 0.001, `peak ${peak}: the mono mix goes beyond its channels`);
      assert.ok(Math.abs(levelDb - 20 * Math.log10(amplitude)) < 0.1, `level ${levelDb.toFixed(2)} dBFS`);
    });
  }
});
