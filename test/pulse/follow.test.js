'use strict';
// What apps build on a capture, against the real server and beside parec of the sink's monitor,
// which hears everything the sink plays: 100 ms blocks of float samples with their times, and a
// player followed by its name while it is restarted twice. The player counts its frames (1 +
// frame % 30000 on both channels), so every frame of a recording says which of the player's it
// is, and where parec heard that very frame.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { openCaptureStream } = require('../../lib/stream.js');
const { sleep } = require('./helpers/audio');
const { startParec } = require('./helpers/capture');

const RATE = 48000;
const PERIOD = 30000;
const SINK_MONITOR = 'vrin_null.monitor';
const NAME = 'counter_player';
const counterPlayer = path.join(__dirname, '..', '..', 'build', 'Release', 'test', NAME);
const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');

const players = new Set();
after(() => {
  for (const player of players) player.kill('SIGKILL');
});

// A counting player of `seconds`; resolves once it plays, with when it ends.
async function playCounter(seconds) {
  const player = spawn(counterPlayer, [String(seconds)], { stdio: ['ignore', 'pipe', 'inherit'] });
  players.add(player);
  player.exited = new Promise((resolve) => player.once('exit', () => {
    players.delete(player);
    resolve(performance.now());
  }));
  const [line] = await Promise.race([once(readline.createInterface({ input: player.stdout }), 'line'), player.exited.then(() => ['exited'])]);
  assert.equal(line, 'playing', 'the counting player did not start');
  return player;
}

function once(emitter, event) {
  return new Promise((resolve) => emitter.once(event, (...args) => resolve(args)));
}

// The stretches of counted frames in interleaved s16 samples: { from, to } frames, the counter
// value of the first, and how many frames within it do not follow the one before.
function countedStretches(samples) {
  const stretches = [];
  let current = null;
  for (let f = 0; f < samples.length / 2; f++) {
    const value = samples[2 * f];
    if (value === 0) {
      current = null;
      continue;
    }
    if (current === null) {
      current = { from: f, to: f + 1, first: value, last: value, skips: 0 };
      stretches.push(current);
      continue;
    }
    if (value !== (current.last % PERIOD) + 1) current.skips++;
    current.to = f + 1;
    current.last = value;
  }
  return stretches;
}

// The frame of parec's recording that holds counter `value`, nearest to its `nearFrame`.
function frameOf(samples, value, nearFrame) {
  let best = -1;
  for (let f = Math.max(0, nearFrame - PERIOD / 2); f < Math.min(samples.length / 2, nearFrame + PERIOD / 2); f++) {
    if (samples[2 * f] === value && (best < 0 || Math.abs(f - nearFrame) < Math.abs(best - nearFrame))) best = f;
  }
  return best;
}

// Where in parec's recording, in ms on performance.now()'s clock, the frame of counter `value` is
// that the recording has at `ms`.
function parecMsOf(parec, value, ms) {
  const near = Math.round(((ms - parec.origin) * RATE) / 1000);
  const frame = frameOf(parec.samples, value, near);
  assert.ok(frame >= 0, `parec never heard counter ${value} near ${ms.toFixed(0)} ms`);
  return parec.origin + (frame / RATE) * 1000;
}

test('100 ms blocks of float samples, each with its time: every frame, each where parec hears it', async (t) => {
  const parec = startParec({ device: SINK_MONITOR });
  const player = await playCounter(2);
  const stream = await openCaptureStream(player.pid, { objectMode: true, sampleFormat: 'f32', framesPerChunk: 4800 });
  const blocks = [];
  for await (const block of stream) blocks.push(block);
  const theirs = await parec.stop();
  assert.ok(stream.targetExited);
  // Every block 100 ms but the last, on one timeline from startTime.
  assert.ok(blocks.slice(0, -1).every((block, i) => block.frames === 4800 && block.frame === i * 4800 && block.data instanceof Float32Array));
  assert.ok(blocks.at(-1).frames <= 4800);
  const samples = Int16Array.from(blocks.flatMap((block) => [...block.data]), (sample) => Math.round(sample * 32768));
  const [stretch, ...more] = countedStretches(samples);
  assert.equal(more.length, 0, 'one stretch of sound');
  assert.equal(stretch.skips, 0, 'no frame lost or repeated within it');
  // Each block's time against parec's: the time of its first counted frame there.
  const offsets = blocks.filter((block) => block.data[0] !== 0).map((block) => {
    const value = Math.round(block.data[0] * 32768);
    return block.time - parecMsOf(theirs, value, block.time);
  });
  t.diagnostic(`${soundServer.name}: ${blocks.length} blocks; each counted block's time off parec's by ${Math.min(...offsets).toFixed(1)} to ${Math.max(...offsets).toFixed(1)} ms`);
  assert.ok(offsets.length >= 15 && offsets.every((off) => Math.abs(off) <= 15), JSON.stringify(offsets.map((off) => +off.toFixed(1))));
});

test('a player followed by its name across two restarts: each run where parec hears it, silence between, the wall clock\'s length', async (t) => {
  const parec = startParec({ device: SINK_MONITOR });
  const runs = [];
  runs.push({ player: await playCounter(1.5) });
  const stream = await openCaptureStream({ name: NAME, follow: true }, { objectMode: true, framesPerChunk: 480 });
  const startedAt = performance.now();
  const targets = [];
  stream.on('target', (target) => targets.push(target));
  const blocks = [];
  stream.on('data', (block) => blocks.push(block));
  for (let run = 0; run < 3; run++) {
    runs[run].pid = runs[run].player.pid;
    runs[run].ended = await runs[run].player.exited;
    if (run === 2) break;
    await sleep(1000);
    runs.push({ player: await playCounter(1.5) });
  }
  await sleep(700);
  const stoppedAt = performance.now();
  stream.stop();
  await once(stream, 'end');
  const theirs = await parec.stop();

  const samples = Int16Array.from(blocks.flatMap((block) => [...block.data]));
  const stretches = countedStretches(samples);
  const ms = (frame) => stream.startTime + (frame / RATE) * 1000;
  const report = stretches.map(({ from, to, first, last }) => {
    const start = ms(from) - parecMsOf(theirs, first, ms(from));
    const end = ms(to - 1) - parecMsOf(theirs, last, ms(to - 1));
    return { from: Math.round(ms(from) - startedAt), to: Math.round(ms(to) - startedAt), startOff: +start.toFixed(1), endOff: +end.toFixed(1), missedMs: +(((first - 1) / RATE) * 1000).toFixed(1) };
  });
  t.diagnostic(`${soundServer.name}: runs ${JSON.stringify(runs.map(({ pid, ended }) => ({ pid, ended: Math.round(ended - startedAt) })))}; targets ${JSON.stringify(targets)}`);
  t.diagnostic(`${soundServer.name}: sound at (ms from the open) ${JSON.stringify(report)}; ${((samples.length / 2 / RATE) * 1000).toFixed(0)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(0)} ms`);
  assert.equal(stretches.length, 3, JSON.stringify(report));
  assert.deepEqual(targets.map((target) => target.pid), [runs[1].pid, runs[2].pid]);
  stretches.forEach((stretch, index) => {
    assert.equal(stretch.skips, 0, `run ${index}: every frame from its first recorded one`);
    // Each run's first and last recorded frames where parec heard the same frames of the player.
    assert.ok(Math.abs(report[index].startOff) <= 15 && Math.abs(report[index].endOff) <= 15, `run ${index}: ${JSON.stringify(report[index])}`);
    // The player played to its end, which the recording has: it ends with the run.
    assert.ok(ms(stretch.to) <= runs[index].ended + 50, `run ${index} recorded ${ms(stretch.to) - runs[index].ended} ms past its player's exit`);
    if (index > 0) assert.ok(targets[index - 1].frame <= stretch.from, `run ${index}: its target's frame comes first`);
  });
  const lengthMs = (samples.length / 2 / RATE) * 1000;
  assert.ok(Math.abs(lengthMs - (stoppedAt - stream.startTime)) <= 20, `${lengthMs.toFixed(0)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(0)} ms`);
});
