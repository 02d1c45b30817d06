'use strict';
// A capture's timeline on the simulated engine set to behave as the real one: no packets while
// the target plays nothing, a clock that stalls, a reader that falls behind, a device that is
// lost. Frame i of a capture object's stream is at startTime + i / rate, whatever happens.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { once } = require('node:events');
const { setTimeout: sleep } = require('node:timers/promises');

const { sim, freshEngine, countingFrames } = require('./helpers');

const root = path.join(__dirname, '..', '..');
const { openCaptureStream } = require(path.join(root, 'lib', 'stream.js'));
const RATE = 48000;
const BYTES_PER_FRAME = 4;
const BLOCK_MS = 5;
const BLOCK_FRAMES = (RATE * BLOCK_MS) / 1000;
const open = [];

async function start(options = {}) {
  const stream = await openCaptureStream(process.pid, { native: sim.capture, ...options });
  open.push(stream);
  return stream;
}

// Whether each 5 ms block of 16-bit stereo PCM holds sound (a tone) or silence.
function soundingBlocks(pcm) {
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2);
  const blocks = [];
  for (let first = 0; first + BLOCK_FRAMES * 2 <= samples.length; first += BLOCK_FRAMES * 2) {
    let peak = 0;
    for (let i = first; i < first + BLOCK_FRAMES * 2; i++) peak = Math.max(peak, Math.abs(samples[i]));
    blocks.push(peak > 1000);
  }
  return blocks;
}

// The stretches of sound, as [fromMs, toMs] from frame 0.
function soundingStretches(pcm) {
  const stretches = [];
  soundingBlocks(pcm).forEach((sounding, index) => {
    const last = stretches[stretches.length - 1];
    if (!sounding) return;
    if (last && last[1] === index * BLOCK_MS) last[1] += BLOCK_MS;
    else stretches.push([index * BLOCK_MS, (index + 1) * BLOCK_MS]);
  });
  return stretches;
}

// Reads the whole stream, noting when each chunk came and how many frames it made so far.
async function readWithArrivals(stream) {
  const chunks = [];
  const arrivals = [];
  let frames = 0;
  for await (const chunk of stream) {
    chunks.push(chunk);
    frames += chunk.length / BYTES_PER_FRAME;
    arrivals.push({ at: performance.now(), frames });
  }
  return { pcm: Buffer.concat(chunks), arrivals };
}

function assertNear(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual.toFixed(1)}, expected ${expected} ± ${tolerance}`);
}

afterEach(async () => {
  for (const stream of open.splice(0)) stream.destroy();
  await sleep(10);
  freshEngine();
});

describe('a continuous timeline', () => {
  it('a target that plays 2 s, pauses 3 s, plays 2 s and stops: 10 s of stream, the sound at its times', async (t) => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440, playing: [[0, 2000], [5000, 7000]], whileIdle: 'none' } });
    const stream = await start({ intervalMs: 50 });
    const reading = readWithArrivals(stream);
    await sleep(10_000);
    const stoppedAt = performance.now();
    stream.stop();
    const { pcm } = await reading;
    const seconds = pcm.length / BYTES_PER_FRAME / RATE;
    assertNear(seconds * 1000, stoppedAt - stream.startTime, 20, 'ms of stream against the capture\'s wall time');
    const stretches = soundingStretches(pcm);
    t.diagnostic(`pause script: ${(seconds * 1000).toFixed(1)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(1)} ms; sound at ${JSON.stringify(stretches)} ms`);
    assert.equal(stretches.length, 2, JSON.stringify(stretches));
    const packetMs = 10 + BLOCK_MS;
    for (const [index, [from, to]] of [[0, 2000], [5000, 7000]].entries()) {
      assertNear(stretches[index][0], from, packetMs, `start of sound ${index + 1}`);
      assertNear(stretches[index][1], to, packetMs, `end of sound ${index + 1}`);
    }
  });

  it('a pause makes nothing up while the engine sends nothing; what came before it is not held back for a batch', async () => {
    freshEngine();
    // The sound before the pause ends 5 ms into a 20 ms batch, which the pause never fills.
    sim.configure({ clock: { periodMs: 5, toneHz: 440, playing: [[0, 505], [1500, 2000]], whileIdle: 'none' } });
    const stream = await start({ intervalMs: 20 });
    const reading = readWithArrivals(stream);
    await sleep(2300);
    stream.stop();
    const { pcm, arrivals } = await reading;
    const arrivalOf = (frames) => arrivals.find((arrival) => arrival.frames >= frames).at - stream.startTime;
    // Announced once the engine has sent nothing for a wake-up (50 ms); the margin is for a loaded machine.
    const lastBeforePauseMs = arrivalOf(RATE * 0.505);
    assert.ok(lastBeforePauseMs < 505 + 250, `the sound before the pause came ${lastBeforePauseMs.toFixed(0)} ms in`);
    // Till the target plays again nothing stands in for the pause: it might have been a stall.
    assert.ok(arrivalOf(RATE * 0.51) >= 1500, `silence of the pause came ${arrivalOf(RATE * 0.51).toFixed(0)} ms in`);
    const stretches = soundingStretches(pcm);
    assert.equal(stretches.length, 2, JSON.stringify(stretches));
    assertNear(stretches[0][1], 505, BLOCK_MS, 'the sound before the pause');
    assertNear(stretches[1][0], 1500, BLOCK_MS, 'the sound after the pause');
  });

  it('a clock that stalls shorter than the bound brings its backlog into place: the timeline stays exact', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440, stalls: [[300, 420]] } });
    const stream = await start({ intervalMs: 20 });
    const reading = readWithArrivals(stream);
    await sleep(1000);
    const stoppedAt = performance.now();
    stream.stop();
    const { pcm } = await reading;
    const stretches = soundingStretches(pcm);
    assert.equal(stretches.length, 1, JSON.stringify(stretches));
    assert.ok(stretches[0][0] === 0 && stretches[0][1] >= 950, JSON.stringify(stretches));
    assertNear((pcm.length / BYTES_PER_FRAME / RATE) * 1000, stoppedAt - stream.startTime, 20, 'ms of stream');
  });

  it('a longer stall, for a reader that takes its audio in 1 s batches: the backlog replaces the silence it had not read', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440, stalls: [[300, 800]] } });
    const stream = await start({ intervalMs: 1000 });
    const reading = readWithArrivals(stream);
    await sleep(1500);
    const stoppedAt = performance.now();
    stream.stop();
    const { pcm } = await reading;
    const stretches = soundingStretches(pcm);
    assert.equal(stretches.length, 1, JSON.stringify(stretches));
    assertNear((pcm.length / BYTES_PER_FRAME / RATE) * 1000, stoppedAt - stream.startTime, 20, 'ms of stream');
  });

  it('a stall longer than the buffer, for a live reader: no overrun, the backlog at its own time, the stream as long as the wall clock', async (t) => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440, stalls: [[300, 3300]] } });
    const stream = await start({ intervalMs: 20 });
    const overruns = [];
    stream.on('overrun', (overrun) => overruns.push(overrun));
    const reading = readWithArrivals(stream);
    await sleep(4000);
    const stoppedAt = performance.now();
    stream.stop();
    const { pcm } = await reading;
    const lengthMs = (pcm.length / BYTES_PER_FRAME / RATE) * 1000;
    const wallMs = stoppedAt - stream.startTime;
    const stretches = soundingStretches(pcm);
    t.diagnostic(`3 s stall: ${overruns.length} overruns, sound at ${JSON.stringify(stretches)} ms, ${lengthMs.toFixed(1)} ms of stream in ${wallMs.toFixed(1)} ms`);
    assert.deepEqual(overruns, []);
    // Every period the clock made is there, each where it was made: one sound, from 0 to the stop.
    assert.equal(stretches.length, 1, JSON.stringify(stretches));
    assertNear(stretches[0][0], 0, BLOCK_MS, 'start of sound');
    assertNear(stretches[0][1], wallMs, 30, 'end of sound');
    assertNear(lengthMs, wallMs, 20, 'ms of stream against the capture\'s wall time');
  });

  it('packets placed by their positions: a jump is silence, an untrustworthy position follows the last packet', async () => {
    freshEngine();
    const stream = await start({ intervalMs: 2 });
    const now = sim.qpcNow();
    const tenMs = 100_000; // in 100 ns
    const tone = (first) => Buffer.from(countingFrames(first, 480).buffer); // 10 ms, never silent
    sim.pushPackets([
      { data: tone(1000), qpc: now },
      { data: tone(2000), qpc: now + tenMs * 500, timestampError: true }, // no 5 s gap
      { data: tone(3000), qpc: now + tenMs * 7 }, // 50 ms after the second ends
      { data: tone(4000), qpc: now + tenMs * 4 }, // before what is placed: appended after it
    ]);
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    await sleep(100);
    const pcm = Buffer.concat(chunks);
    const at = (data) => pcm.indexOf(data) / BYTES_PER_FRAME;
    const first = at(tone(1000));
    assert.ok(first >= 0);
    assert.equal(at(tone(2000)) - first, 480, 'the untrusted one right after');
    // 50 ms of silence; a jitter below 3 ms in the first position is carried into it.
    const third = at(tone(3000)) - first;
    assertNear(third, 480 * 2 + 2400, 144, 'frames before the third');
    assert.equal(at(tone(4000)) - first, third + 480, 'the late one right after the third');
    assert.ok(pcm.subarray((first + 960) * BYTES_PER_FRAME, (first + third) * BYTES_PER_FRAME).every((byte) => byte === 0));
  });

  it('the four functions keep the engine\'s packets as they come: a pause without packets collapses', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440, playing: [[0, 500], [1500, 2000]], whileIdle: 'none' } });
    sim.addon.startCapture(process.pid);
    let bytes = 0;
    const until = performance.now() + 2300;
    while (performance.now() < until) {
      await sleep(50);
      const chunk = sim.addon.readSamples();
      if (chunk) bytes += chunk.length;
    }
    sim.addon.stopCapture();
    assertNear((bytes / BYTES_PER_FRAME / RATE) * 1000, 1000, 60, 'ms of audio for 2.3 s of capture');
  });
});

describe('a reader that falls behind', () => {
  it("lost frames are 'overrun's while the reader still pauses, with their count and place, and silence of their length", async (t) => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const stream = await start({ intervalMs: 20, highWaterMark: 4096 });
    const overruns = [];
    const pausedAt = performance.now();
    stream.on('overrun', (overrun) => overruns.push({ ...overrun, ms: performance.now() - pausedAt }));
    stream.pause();
    stream.read(0);
    await sleep(3500); // the module keeps 2 s
    const resumedMs = performance.now() - pausedAt;
    const toldWhilePaused = overruns.length;
    const reading = readWithArrivals(stream);
    await sleep(300);
    const stoppedAt = performance.now();
    stream.stop();
    const { pcm } = await reading;
    t.diagnostic(`paused ${resumedMs.toFixed(0)} ms: overruns ${JSON.stringify(overruns.map(({ frames, at, ms }) => [frames, at, Math.round(ms)]))} ([frames, at, ms since the pause])`);
    // Told as they are lost, again at most once a second while the loss goes on, and the rest
    // once the reader is back: one stretch of frames, told in order.
    assert.ok(toldWhilePaused >= 1 && overruns[0].ms >= 2000, `the first overrun ${overruns[0]?.ms.toFixed(0)} ms after the pause`);
    overruns.slice(1).forEach((overrun, i) => assert.equal(overrun.at, overruns[i].at + overruns[i].frames, 'the overruns follow each other'));
    assert.ok(overruns.length <= toldWhilePaused + 1 && toldWhilePaused <= 3, `${overruns.length} overruns, ${toldWhilePaused} while paused`);
    const { at } = overruns[0];
    const frames = overruns.reduce((sum, overrun) => sum + overrun.frames, 0);
    const lengthMs = (pcm.length / BYTES_PER_FRAME / RATE) * 1000;
    t.diagnostic(`${frames} frames lost from frame ${at}; ${lengthMs.toFixed(1)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(1)} ms`);
    assertNear(frames / RATE, 1.5, 0.2, 'seconds lost');
    assert.ok(at > 0 && at < RATE * 0.2, `lost from frame ${at}`);
    assertNear(lengthMs, stoppedAt - stream.startTime, 20, 'ms of stream, the loss included');
    const lost = pcm.subarray(at * BYTES_PER_FRAME, (at + frames) * BYTES_PER_FRAME);
    assert.ok(lost.length > 0 && lost.every((byte) => byte === 0), 'silence where the frames were lost');
  });
});

describe('a lost device', () => {
  it('a device lost and back: the capture activates again and goes on, the gap as silence', async (t) => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const stream = await start({ intervalMs: 20 });
    const reading = readWithArrivals(stream);
    await sleep(300);
    sim.loseDevice({});
    await sleep(2000);
    const stoppedAt = performance.now();
    stream.stop();
    const { pcm } = await reading;
    assert.equal(sim.activations().length, 2);
    const stretches = soundingStretches(pcm);
    t.diagnostic(`device lost at 300 ms and back: sound at ${JSON.stringify(stretches)} ms, ${((pcm.length / BYTES_PER_FRAME / RATE) * 1000).toFixed(1)} ms of stream in ${(stoppedAt - stream.startTime).toFixed(1)} ms`);
    assert.equal(stretches.length, 2, JSON.stringify(stretches));
    assertNear(stretches[0][1], 300, 30, 'end of sound before the loss');
    // Lost for a second, then activated anew.
    assertNear(stretches[1][0], 1300, 250, 'sound again after the loss');
    assertNear((pcm.length / BYTES_PER_FRAME / RATE) * 1000, stoppedAt - stream.startTime, 20, 'ms of stream');
  });

  it('a device lost for good ends the stream with ERR_CAPTURE_LOST, after what was captured', async (t) => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const stream = await start({ intervalMs: 20 });
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    await sleep(300);
    sim.configure({ activation: 'activation-fails' });
    sim.loseDevice({});
    const [error] = await once(stream, 'error');
    t.diagnostic(`device lost for good at 300 ms: ${error.code} at ${(performance.now() - stream.startTime).toFixed(0)} ms, step ${error.step}, 0x${(error.hresult >>> 0).toString(16)}`);
    // The call that failed first, and the activation anew that failed too as the cause.
    assert.equal(error.code, 'ERR_CAPTURE_LOST');
    assert.equal(error.message, 'the capture was lost: IAudioCaptureClient::GetNextPacketSize failed (0x88890004)');
    assert.deepEqual([error.step, error.hresult], ['IAudioCaptureClient::GetNextPacketSize', 0x88890004]);
    assert.equal(error.cause.name, 'CaptureError');
    assert.deepEqual([error.cause.code, error.cause.step, error.cause.hresult], ['ERR_ACTIVATION_FAILED', 'ActivateAudioInterfaceAsync', 0x80004005]);
    // Everything captured before the loss, and nothing after it: the second of retries is no silence.
    const pcm = Buffer.concat(chunks);
    const stretches = soundingStretches(pcm);
    assert.equal(stretches.length, 1, JSON.stringify(stretches));
    assertNear(stretches[0][1], 300, 30, 'the sound before the loss was handed out');
    assertNear((pcm.length / BYTES_PER_FRAME / RATE) * 1000, stretches[0][1], 15, 'ms of stream, to the last frame captured');
  });
});
