'use strict';
// Chunks as apps take them, on the simulated engine: objects with typed samples and their time
// (objectMode), blocks of a fixed number of frames (framesPerChunk) in both modes, silence in
// them like any frame, and byte chunks a typed array can view as they are.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');

const { sim, freshEngine } = require('./helpers');
const { standInCapture } = require('./fixtures/stand-in-capture');

const root = path.join(__dirname, '..', '..');
const { openCaptureStream, createCaptureStream } = require(path.join(root, 'lib', 'stream.js'));
const RATE = 48000;
const TICKS_PER_MS = 10_000;
const open = [];

afterEach(async () => {
  for (const stream of open.splice(0)) stream.destroy();
  await sleep(10);
  freshEngine();
});

async function start(options) {
  const stream = await openCaptureStream(process.pid, { native: sim.capture, ...options });
  open.push(stream);
  return stream;
}

async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}

// Samples whose value tells their place: 1, 2, 3, ... (as floats: n / 65536).
function numbered(first, count, sampleFormat) {
  const Samples = sampleFormat === 'f32' ? Float32Array : Int16Array;
  return Samples.from({ length: count }, (_, i) => (sampleFormat === 'f32' ? (first + i) / 65536 : first + i));
}

// Packets of `sizes` frames, numbered across them, the first stamped before the start (so it is
// frame 0) and `gapFrames` of silence before the last. Answers the samples expected.
async function pushScript(stream, sizes, gapFrames) {
  const { channels, sampleFormat } = stream.format;
  const frameTicks = (frames) => Math.round((frames * 1000 * TICKS_PER_MS) / RATE);
  let qpc = sim.qpcNow() - 200 * TICKS_PER_MS;
  let first = 1;
  const expected = [];
  sizes.forEach((frames, index) => {
    if (index === sizes.length - 1) {
      qpc += frameTicks(gapFrames);
      expected.push(...new Array(gapFrames * channels).fill(0));
    }
    const data = numbered(first, frames * channels, sampleFormat);
    sim.pushPackets([{ data, qpc }]);
    expected.push(...data);
    first += frames * channels;
    qpc += frameTicks(frames);
  });
  await sim.drained();
  return expected;
}

// The samples of byte chunks, each viewed where it lies, as an application would.
function viewed(chunks, sampleFormat) {
  const Samples = sampleFormat === 'f32' ? Float32Array : Int16Array;
  return chunks.flatMap((chunk) => [...new Samples(chunk.buffer, chunk.byteOffset, chunk.length / Samples.BYTES_PER_ELEMENT)]);
}

describe('objectMode', () => {
  const formats = [
    { channels: 2, sampleFormat: 's16', Samples: Int16Array },
    { channels: 1, sampleFormat: 'f32', Samples: Float32Array },
  ];
  for (const { channels, sampleFormat, Samples } of formats) {
    it(`${sampleFormat}, ${channels} channel(s): { data, frame, frames, time } with the samples, silence included, each at its time`, async () => {
      freshEngine();
      const stream = await start({ objectMode: true, channels, sampleFormat });
      const expected = await pushScript(stream, [480, 37, 1000], 960);
      stream.stop();
      const chunks = await readAll(stream);
      let frame = 0;
      for (const chunk of chunks) {
        assert.deepEqual(Object.keys(chunk), ['data', 'frame', 'frames', 'time']);
        assert.ok(chunk.data instanceof Samples, chunk.data.constructor.name);
        assert.equal(chunk.data.length, chunk.frames * channels);
        assert.equal(chunk.frame, frame);
        assert.equal(chunk.time, stream.startTime + (chunk.frame / RATE) * 1000);
        frame += chunk.frames;
      }
      // The samples, and the stop's own silence after them.
      const samples = chunks.flatMap((chunk) => [...chunk.data]);
      assert.deepEqual(samples.slice(0, expected.length), expected);
      assert.ok(samples.slice(expected.length).every((sample) => sample === 0));
    });
  }

  it('the four functions\' stream too, in their fixed format', async () => {
    freshEngine();
    const stream = createCaptureStream(process.pid, { native: sim.addon, objectMode: true });
    open.push(stream);
    sim.pushPackets([{ data: numbered(1, 96) }]);
    await sim.drained();
    stream.stop();
    const chunks = await readAll(stream);
    assert.deepEqual(chunks.map(({ frame, frames }) => [frame, frames]), [[0, 48]]);
    assert.deepEqual([...chunks[0].data], [...numbered(1, 96)]);
    assert.equal(chunks[0].time, stream.startTime);
  });
});

describe('framesPerChunk', () => {
  const cases = [
    { objectMode: false, sampleFormat: 's16', channels: 2, block: 100 },
    { objectMode: false, sampleFormat: 'f32', channels: 2, block: 333 },
    { objectMode: true, sampleFormat: 'f32', channels: 1, block: 480 },
  ];
  for (const { objectMode, sampleFormat, channels, block } of cases) {
    const mode = objectMode ? 'objects' : 'bytes';
    it(`${mode}, ${sampleFormat}: every chunk ${block} frames, silence counted, the stop's last one what is left`, async () => {
      freshEngine();
      const stream = await start({ objectMode, sampleFormat, channels, framesPerChunk: block });
      const frameBytes = (channels * (sampleFormat === 'f32' ? 32 : 16)) / 8;
      const expected = await pushScript(stream, [37, 250, 1001, 7], 523);
      await sleep(30);
      stream.stop();
      const chunks = await readAll(stream);
      const sizes = chunks.map((chunk) => (objectMode ? chunk.frames : chunk.length / frameBytes));
      assert.ok(sizes.slice(0, -1).every((frames) => frames === block), JSON.stringify(sizes));
      assert.ok(sizes.at(-1) >= 1 && sizes.at(-1) <= block, `last ${sizes.at(-1)}`);
      const samples = objectMode ? chunks.flatMap((chunk) => [...chunk.data]) : viewed(chunks, sampleFormat);
      if (!objectMode) {
        const bytesPerSample = sampleFormat === 'f32' ? 4 : 2;
        assert.ok(chunks.every((chunk) => chunk.byteOffset % bytesPerSample === 0), 'every chunk can be viewed as it lies');
      }
      assert.deepEqual(samples.slice(0, expected.length), expected);
      assert.ok(samples.slice(expected.length).every((sample) => sample === 0));
    });
  }

  it('with seconds: blocks to the limit, the last one short, and the stream ends by itself', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const stream = await start({ objectMode: true, framesPerChunk: 1000, seconds: 0.05 });
    const chunks = await readAll(stream);
    assert.deepEqual(chunks.map(({ frame, frames }) => [frame, frames]), [[0, 1000], [1000, 1000], [2000, 400]]);
  });

  it('the silence of lost frames is frames of the blocks, and the overrun says where', async () => {
    // A stand-in capture: 150 frames, then 1000 lost before the next 70.
    const reads = [[Buffer.from(numbered(1, 300).buffer)], [Buffer.from(numbered(301, 140).buffer)]];
    let taken = 0;
    let dropTold = false;
    const capture = standInCapture({
      rate: RATE,
      read() {
        taken++;
        return reads[taken - 1] ?? null;
      },
      takeDropped() {
        if (taken < 2 || dropTold) return null;
        dropTold = true;
        return { frames: 1000, at: 150 };
      },
    });
    const stream = await openCaptureStream(process.pid, { native: capture.native, objectMode: true, framesPerChunk: 128 });
    open.push(stream);
    const overruns = [];
    stream.on('overrun', (overrun) => overruns.push(overrun));
    const reading = readAll(stream);
    await sleep(10);
    capture.onEvent('data');
    await sleep(10);
    stream.stop();
    const chunks = await reading;
    assert.deepEqual(overruns, [{ frames: 1000, at: 150 }]);
    assert.deepEqual(chunks.map((chunk) => chunk.frames), [...new Array(9).fill(128), 1220 - 9 * 128]);
    assert.deepEqual(chunks.map((chunk) => chunk.frame), chunks.map((_, i) => i * 128));
    const samples = chunks.flatMap((chunk) => [...chunk.data]);
    assert.deepEqual(samples, [...numbered(1, 300), ...new Array(2000).fill(0), ...numbered(301, 140)]);
  });
});
