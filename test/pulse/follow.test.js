'use strict';
// What apps build on a capture, against the real server and beside a recorder of the sink itself
// (parec of its monitor on PulseAudio, pw-record of the sink on PipeWire): 100 ms blocks of float
// samples with their times, and a player followed by its name while it is restarted twice. The
// player counts its frames (1 + frame % 30000 on both channels), so every frame of a recording
// says which of the player's it is, and the sink's recording where that very frame was played.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openCaptureStream } = require('../../lib/stream.js');
const { sleep } = require('./helpers/audio');
const { playCounter, COUNTER_PLAYER_NAME: NAME } = require('./helpers/counter-player');
const { RATE, onPipeWire, soundServer, startSinkRecorder, compare } = require('./helpers/counter');

const MS = RATE / 1000;
// How far the recorders' clocks may disagree (see streams.test.js): within a fragment of each.
const CLOCKS_MS = onPipeWire ? 100 : 25;

// The stretches of sound of a stereo s16 recording: [from, to) frames, apart by 100 ms of silence.
function stretchesOf(samples) {
  const stretches = [];
  let quiet = Infinity;
  for (let f = 0; f < samples.length / 2; f++) {
    if (samples[2 * f] === 0) {
      quiet++;
      continue;
    }
    if (quiet > 100 * MS) stretches.push({ from: f, to: f + 1 });
    else stretches[stretches.length - 1].to = f + 1;
    quiet = 0;
  }
  return stretches;
}

// A stretch of a recording as a recording of its own.
const part = (recording, { from, to }) => ({
  samples: recording.samples.subarray(2 * from, 2 * to),
  origin: recording.origin + from / MS,
});

const say = (r) => `${r.frames} frames (sink ${r.sinkFrames}), lost ${r.head} at the head, ${r.inside} inside, ${r.tail} at the tail, ` +
  `spread ${r.spread}, ${r.offFirstMs.toFixed(1)} ms off the sink's at the first common frame`;

test('100 ms blocks of float samples, each with its time: every frame, where the sink played it', async (t) => {
  const sinkRecorder = startSinkRecorder();
  await sleep(300);
  const player = await playCounter(2);
  const stream = await openCaptureStream(player.pid, { objectMode: true, sampleFormat: 'f32', framesPerChunk: 4800 });
  const blocks = [];
  for await (const block of stream) blocks.push(block);
  await sleep(100);
  const sink = await sinkRecorder.stop();
  assert.ok(stream.targetExited);
  // Every block 100 ms but the last, each at startTime plus its frames.
  blocks.forEach((block, i) => {
    assert.ok(block.data instanceof Float32Array && block.data.length === 2 * block.frames);
    assert.equal(block.frame, i * 4800);
    assert.equal(block.time, stream.startTime + block.frame / MS);
  });
  assert.ok(blocks.slice(0, -1).every((block) => block.frames === 4800) && blocks.at(-1).frames <= 4800);
  // The samples as the player wrote them, and where the blocks' times put them against the sink.
  const samples = Int16Array.from(blocks.flatMap((block) => [...block.data]), (sample) => Math.round(sample * 32768));
  const r = compare({ samples, origin: blocks[0].time }, sink);
  t.diagnostic(`${soundServer.name}: ${blocks.length} blocks; ${say(r)}`);
  assert.ok(r.heard && r.inside === 0 && r.extra === 0 && r.spread <= MS, say(r));
  assert.ok(Math.abs(r.offFirstMs) < CLOCKS_MS && Math.abs(r.offLastMs) < CLOCKS_MS, say(r));
});

test('a player followed by its name across two restarts: each run where the sink played it, silence between, the wall clock\'s length', async (t) => {
  const sinkRecorder = startSinkRecorder();
  await sleep(300);
  const runs = [{ player: await playCounter(1.5) }];
  const stream = await openCaptureStream({ name: NAME, follow: true }, { objectMode: true, framesPerChunk: 480 });
  const targets = [];
  stream.on('target', (target) => targets.push(target));
  const blocks = [];
  stream.on('data', (block) => blocks.push(block));
  for (let run = 0; run < 3; run++) {
    runs[run].ended = await runs[run].player.exited;
    if (run === 2) break;
    await sleep(1000);
    runs.push({ player: await playCounter(1.5) });
  }
  await sleep(700);
  const stoppedAt = performance.now();
  stream.stop();
  await new Promise((resolve) => stream.once('end', resolve));
  const sink = await sinkRecorder.stop();

  const ours = { samples: Int16Array.from(blocks.flatMap((block) => [...block.data])), origin: stream.startTime };
  const oursRuns = stretchesOf(ours.samples);
  const sinkRuns = stretchesOf(sink.samples);
  assert.equal(oursRuns.length, 3, `runs at ${JSON.stringify(oursRuns)}`);
  assert.equal(sinkRuns.length, 3, `the sink's runs at ${JSON.stringify(sinkRuns)}`);
  assert.deepEqual(targets.map((target) => target.pid), [runs[1].player.pid, runs[2].player.pid]);
  const ms = (frame) => stream.startTime + frame / MS;
  const report = oursRuns.map((stretch, i) => {
    const r = compare(part(ours, stretch), part(sink, sinkRuns[i]));
    // A frame's place in the stream less its place in the sink's recording: the same for every
    // run of a timeline that stays the wall clock.
    return { ...r, shift: r.shift[0] + stretch.from - sinkRuns[i].from, from: stretch.from, to: stretch.to };
  });
  t.diagnostic(`${soundServer.name}: players ended at ${JSON.stringify(runs.map(({ ended }) => Math.round(ended - stream.startTime)))} ms of the stream; targets ${JSON.stringify(targets)}; ` +
    `${(ours.samples.length / 2 / MS).toFixed(0)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(0)} ms`);
  report.forEach((r, i) => t.diagnostic(`${soundServer.name}: run ${i} sounds at ${Math.round(ms(r.from) - stream.startTime)}–${Math.round(ms(r.to) - stream.startTime)} ms, ` +
    `${(r.head / MS).toFixed(1)} ms of its start missed; ${say(r)}; shift against the sink ${r.shift} frames`));
  report.forEach((r, i) => {
    assert.ok(r.heard && r.inside === 0 && r.extra === 0 && r.spread <= MS, `run ${i}: ${say(r)}`);
    // Its end as the sink played it, after the player's exit only by the server's latency.
    assert.ok(r.tail <= 10 * MS, `run ${i}: ${r.tail} frames lost at the tail`);
    assert.ok(ms(r.to) <= runs[i].ended + 50, `run ${i} recorded ${(ms(r.to) - runs[i].ended).toFixed(0)} ms past its player's exit`);
    assert.ok(Math.abs(r.offFirstMs) < CLOCKS_MS && Math.abs(r.offLastMs) < CLOCKS_MS, `run ${i}: ${say(r)}`);
    assert.ok(Math.abs(r.shift - report[0].shift) <= 3 * MS, `run ${i} is ${((r.shift - report[0].shift) / MS).toFixed(1)} ms off where the first run puts it`);
    if (i > 0) assert.ok(targets[i - 1].frame <= r.from, `run ${i}: its target's frame comes first`);
  });
  const lengthMs = ours.samples.length / 2 / MS;
  assert.ok(Math.abs(lengthMs - (stoppedAt - stream.startTime)) <= 20, `${lengthMs.toFixed(0)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(0)} ms`);
});
