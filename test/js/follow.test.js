'use strict';
// A capture's process given by its name, on the simulated engine: the one of that name that
// plays, and a name followed across restarts on one timeline, silence between the runs. The
// processes are real ones (on Linux `sleep`, on Windows the test helper), listed in the engine's
// table of sessions; their times are the test's own, taken as they appear and end.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { setTimeout: sleep } = require('node:timers/promises');

const { sim, freshEngine, allZero, settledLive } = require('./helpers');

const root = path.join(__dirname, '..', '..');
const streamPath = path.join(root, 'lib', 'stream.js');
const { openCaptureStream, createCaptureStream } = require(streamPath);
const RATE = 48000;
const E_FAIL = 0x80004005 | 0;
const onWindows = process.platform === 'win32';
// Linux takes the table's name; Windows names a process by its executable.
const NAME = onWindows ? 'vrin_test_helper.exe' : 'player';
const modules = { native: sim.capture, sessions: sim.sessions };
const open = [];
const players = [];

afterEach(async () => {
  for (const stream of open.splice(0)) stream.destroy();
  await Promise.all(players.splice(0).map((player) => player.stop()));
  await sleep(10);
  freshEngine();
});

// A process of NAME, running until stop().
async function startPlayer() {
  let player;
  if (onWindows) {
    const { startWindowProcess, stopWindowProcess } = require('../windows/support');
    const { child, pid } = await startWindowProcess();
    player = { pid, stop: () => stopWindowProcess(child) };
  } else {
    const child = spawn('sleep', ['60'], { stdio: 'ignore' });
    const exited = once(child, 'exit');
    await once(child, 'spawn');
    player = { pid: child.pid, stop: () => (child.exitCode === null && child.kill(), exited) };
  }
  players.push(player);
  return player;
}

// The engine's table: these processes have audio, playing unless said otherwise.
function list(entries) {
  sim.setAudioDevices([{ id: 'speakers', sessions: entries.map(({ pid, playing = true }) => ({
    pid, name: NAME, state: playing ? 'active' : 'inactive', peak: playing ? 0.5 : 0 })) }]);
}

async function start(target, options = {}) {
  const stream = await openCaptureStream(target, { ...modules, ...options });
  open.push(stream);
  return stream;
}

const capturedPid = () => sim.lastActivation().params.readUInt32LE(4);

describe('a target given by name', () => {
  it('is the process of that name, of several the one that plays; else an error that lists them', async () => {
    const [a, b] = [await startPlayer(), await startPlayer()];
    const cases = [
      ['one, playing', [{ pid: a.pid }], a.pid],
      ['one, not playing', [{ pid: a.pid, playing: false }], a.pid],
      ['two, one playing', [{ pid: a.pid, playing: false }, { pid: b.pid }], b.pid],
      ['two playing', [{ pid: a.pid }, { pid: b.pid }],
        { code: 'ERR_AMBIGUOUS_TARGET', message: `2 processes named '${NAME}' have audio and 2 of them play: ${a.pid} (playing), ${b.pid} (playing); give the pid of one` }],
      ['two, none playing', [{ pid: a.pid, playing: false }, { pid: b.pid, playing: false }],
        { code: 'ERR_AMBIGUOUS_TARGET', message: new RegExp(`have audio and none of them plays: (${a.pid}|${b.pid}) \\(not playing\\)`) }],
      ['none', [], { code: 'ERR_NO_SUCH_PROCESS', message: `no process named '${NAME}' has audio` }],
    ];
    for (const [label, entries, expected] of cases) {
      freshEngine();
      list(entries);
      if (typeof expected !== 'number') {
        await assert.rejects(start({ name: NAME }), { name: 'CaptureError', ...expected }, label);
        assert.equal(sim.activations().length, 0, label);
        continue;
      }
      const stream = await start({ name: NAME });
      assert.equal(stream.pid, expected, label);
      assert.equal(capturedPid(), expected, label);
      stream.destroy();
    }
  });

  it('a listing that fails rejects with its code; nothing is started', async () => {
    freshEngine();
    sim.configureSessions({ createInstance: E_FAIL });
    for (const follow of [false, true]) {
      await assert.rejects(start({ name: NAME, follow }), { code: 'ERR_LISTING_FAILED', message: 'CoCreateInstance failed' });
    }
    assert.equal(sim.activations().length, 0);
  });

  it('refuses a target or options it cannot follow with their range, before the listing and the engine', async () => {
    freshEngine();
    const targets = [
      [{}, 'target.name must be a process\'s name as listAudioProcesses gives it, such as \'mpv\', not undefined'],
      [{ name: '' }, 'target.name must be a process\'s name as listAudioProcesses gives it, such as \'mpv\', not \'\''],
      [{ name: 42 }, 'target.name must be a process\'s name as listAudioProcesses gives it, such as \'mpv\', not 42'],
      [{ name: NAME, follow: 'yes' }, "target.follow must be a boolean, not 'yes'"],
      [{ name: NAME, pid: 42 }, 'target.pid must be left out: a target by name has name and follow, not 42'],
    ];
    for (const [target, message] of targets) {
      await assert.rejects(openCaptureStream(target, modules), { name: 'RangeError', code: 'ERR_INVALID_TARGET', message }, JSON.stringify(target));
    }
    const following = [
      [{ mode: 'exclude' }, "mode must be 'include' for a target followed by name: between its runs nothing would be left out, not 'exclude'"],
      [{ endOnTargetExit: false }, 'endOnTargetExit must be true or left out for a target followed by name, whose every run ends with its process, not false'],
      [{ native: sim.addon }, 'native must be a capture module for a target followed by name, which starts a capture at each run, not an object'],
    ];
    for (const [options, message] of following) {
      await assert.rejects(openCaptureStream({ name: NAME, follow: true }, { ...modules, ...options }),
        { name: 'RangeError', code: 'ERR_INVALID_OPTION', message }, JSON.stringify(options));
    }
    // The four functions' stream takes a pid alone, as before.
    assert.throws(() => createCaptureStream({ name: NAME }, { native: sim.addon }), { code: 'ERR_INVALID_PID' });
    assert.deepEqual(sim.journal(), []);
  });
});

// Whether each block of 480 frames (10 ms) of s16 samples holds the engine's tone.
const sounding = (chunk) => chunk.data.some((sample) => Math.abs(sample) > 1000);

// The first frame from which the tone plays, in the first sounding block: the tone's first
// sample is a sine's 0, so the first frame that is not silence, less one where that follows one.
function toneStart(chunk) {
  const frame = Math.floor(chunk.data.findIndex((sample) => sample !== 0) / 2);
  return chunk.frame + (frame > 0 ? frame - 1 : 0);
}

// The stretches of sound, each as { from, to } stream frames, `from` to the frame.
function stretchesOf(chunks) {
  const stretches = [];
  for (const chunk of chunks) {
    const last = stretches.at(-1);
    if (!sounding(chunk)) continue;
    if (last && last.to === chunk.frame) last.to += chunk.frames;
    else stretches.push({ from: toneStart(chunk), to: chunk.frame + chunk.frames });
  }
  return stretches;
}

describe('a name followed across restarts', () => {
  it('goes on with each new process of the name on one timeline, silence between, each run where the wall clock puts it', async (t) => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const first = await startPlayer();
    list([first]);
    const runs = [{ pid: first.pid, appeared: performance.now() }];
    const stream = await start({ name: NAME, follow: true }, { objectMode: true, framesPerChunk: 480 });
    assert.equal(stream.pid, first.pid);
    assert.equal(stream.followedName, NAME);
    const events = [];
    stream.on('target', (target) => events.push({ event: 'target', ...target, at: performance.now() }));
    stream.on('targetexit', (pid) => events.push({ event: 'targetexit', pid, at: performance.now() }));
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    const wait = async (event) => {
      while (!events.some((entry) => entry.event === event.event && entry.pid === event.pid)) await sleep(5);
    };
    // Two restarts, each after a second of nothing of that name.
    for (let run = 0; run < 3; run++) {
      await sleep(700);
      runs[run].ended = performance.now();
      await players[run].stop();
      await wait({ event: 'targetexit', pid: runs[run].pid });
      list([]);
      if (run === 2) break;
      await sleep(1000);
      const next = await startPlayer();
      runs.push({ pid: next.pid, appeared: performance.now() });
      list([next]);
      await wait({ event: 'target', pid: next.pid });
    }
    await sleep(300);
    const stoppedAt = performance.now();
    stream.stop();
    await once(stream, 'end');

    const ms = (frame) => stream.startTime + (frame / RATE) * 1000;
    const stretches = stretchesOf(chunks);
    const told = (event, pid) => events.find((entry) => entry.event === event && entry.pid === pid);
    t.diagnostic(`runs: ${JSON.stringify(runs.map(({ pid, appeared, ended }) => ({ pid, appeared: Math.round(appeared - stream.startTime), ended: Math.round(ended - stream.startTime) })))}`);
    t.diagnostic(`sound at ${JSON.stringify(stretches.map(({ from, to }) => [Math.round(ms(from) - stream.startTime), Math.round(ms(to) - stream.startTime)]))} ms; targets ${JSON.stringify(events.filter((e) => e.event === 'target').map(({ pid, frame }) => ({ pid, frame })))}`);
    assert.equal(stretches.length, 3, JSON.stringify(stretches));
    runs.forEach((run, index) => {
      const { from, to } = stretches[index];
      // A run sounds from where its target says, after its process appeared and before that was told.
      if (index > 0) {
        const target = told('target', run.pid);
        // Its first packet may come a moment after its start, which is the run's frame 0.
        assert.ok(from >= target.frame && from < target.frame + 0.05 * RATE, `run ${index} sounds from ${from}, its target's frame is ${target.frame}`);
        assert.ok(ms(from) >= run.appeared && ms(from) <= target.at, `run ${index} begins at ${ms(from) - run.appeared} ms after it appeared`);
      }
      // Its sound ends after its process ended, once its end has been seen (within 600 ms).
      assert.ok(ms(to) >= run.ended - 10 && ms(to) <= told('targetexit', run.pid).at + 10, `run ${index} ends ${ms(to) - run.ended} ms after its process`);
    });
    // Every frame is there: silence between the runs and up to the stop.
    const frames = chunks.reduce((sum, chunk) => sum + chunk.frames, 0);
    assert.ok(chunks.every((chunk, i) => chunk.frame === i * 480 && (chunk.frames === 480 || i === chunks.length - 1)));
    assert.ok(Math.abs(ms(frames) - stoppedAt) < 20, `${((frames / RATE) * 1000).toFixed(1)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(1)} ms`);
    assert.ok(!stream.targetExited);
  });

  it('with none of that name yet: opens at once, silence until one plays, then that one', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    list([]);
    const opened = performance.now();
    const stream = await start({ name: NAME, follow: true }, { objectMode: true, framesPerChunk: 480 });
    assert.equal(stream.pid, null);
    assert.ok(stream.startTime >= opened && stream.startTime <= performance.now());
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    const targeted = once(stream, 'target');
    await sleep(700);
    const player = await startPlayer();
    const appeared = performance.now();
    list([player]);
    const [{ pid, frame }] = await targeted;
    assert.equal(pid, player.pid);
    assert.equal(stream.pid, player.pid);
    await sleep(300);
    stream.stop();
    await once(stream, 'end');
    const stretches = stretchesOf(chunks);
    assert.equal(stretches.length, 1, JSON.stringify(stretches));
    assert.ok(stretches[0].from >= frame && stretches[0].from < frame + 0.05 * RATE, `sound from ${stretches[0].from}, the target's frame ${frame}`);
    assert.ok(stream.startTime + (frame / RATE) * 1000 >= appeared, 'no sound before the process appeared');
  });

  it('a process of that name that cannot be captured ends the stream with why, after what it had', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const first = await startPlayer();
    list([first]);
    const stream = await start({ name: NAME, follow: true });
    let bytes = 0;
    stream.on('data', (chunk) => (bytes += chunk.length));
    const failed = once(stream, 'error').then(([error]) => error);
    await sleep(200);
    const exited = once(stream, 'targetexit');
    await first.stop();
    await exited;
    // The next one is captured in that mode already.
    const next = await startPlayer();
    const other = await start(next.pid);
    list([next]);
    const error = await failed;
    assert.equal(error.code, 'ERR_ALREADY_CAPTURING');
    assert.ok(bytes >= 0.2 * RATE * 4, `${bytes} bytes before the error`);
    assert.ok(!other.destroyed);
  });
});

describe('a followed name and the process', () => {
  // A child that follows a name, then ends its stream after a second: it stays while the stream
  // waits or records, and leaves once the stream has ended. The child records itself, by the
  // name the engine's table gives it on Linux, its executable's on Windows.
  const cases = [['waiting', 'stop()', 'nobody'], ['waiting', 'destroy()', 'nobody'], ['recording', 'stop()', 'self']];
  for (const [state, ending, name] of cases) {
    it(`${state}, it holds the process; ended by ${ending}, nothing holds it`, async () => {
      const program = `
        const sim = require(${JSON.stringify(path.join(root, 'sim'))});
        const { openCaptureStream } = require(${JSON.stringify(streamPath)});
        const self = process.platform === 'win32' ? require('node:path').basename(process.execPath) : 'self';
        sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
        sim.setAudioDevices([{ id: 'speakers', sessions: [{ pid: process.pid, name: 'self', peak: 0.5 }] }]);
        const name = ${JSON.stringify(name)} === 'self' ? self : 'nobody';
        openCaptureStream({ name, follow: true }, { native: sim.capture, sessions: sim.sessions }).then((stream) => {
          if (name === self && stream.pid !== process.pid) throw new Error('not recording itself');
          stream.on('error', () => {});
          stream.resume();
          setTimeout(() => stream.${ending.replace('()', '')}(), 1000).unref();
        });
      `;
      const started = performance.now();
      const child = spawn(process.execPath, ['-e', program], { stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (text) => (stderr += text));
      const timer = setTimeout(() => child.kill(), 15_000);
      const [code] = await once(child, 'exit');
      clearTimeout(timer);
      const ms = performance.now() - started;
      assert.equal(code, 0, stderr);
      assert.ok(ms >= 1000, `left after ${ms.toFixed(0)} ms, while its stream waited`);
    });
  }

  it('a followed stream that ends gives back every capture it made', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const first = await startPlayer();
    list([first]);
    const stream = await start({ name: NAME, follow: true });
    stream.resume();
    await sleep(100);
    const exited = once(stream, 'targetexit');
    await first.stop();
    await exited;
    const targeted = once(stream, 'target');
    const next = await startPlayer();
    list([next]);
    await targeted;
    stream.destroy();
    assert.deepEqual(await settledLive(allZero), allZero);
  });
});
