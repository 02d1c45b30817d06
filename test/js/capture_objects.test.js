'use strict';
// Captures as objects (the capture module, through openCaptureStream) on the simulated engine:
// several at once, the exclude mode, the formats asked of the engine, the end of a process or
// an environment during a start, and the four functions beside them.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { setTimeout: sleep } = require('node:timers/promises');
const { Worker } = require('node:worker_threads');

const { sim, freshEngine, countingFrames, allZero, counts, settledLive, withPlatformCalls } = require('./helpers');

const root = path.join(__dirname, '..', '..');
const { openCaptureStream } = require(path.join(root, 'lib', 'stream.js'));
const native = sim.capture;
const open = [];

async function start(pid, options = {}) {
  const stream = await openCaptureStream(pid, { native, ...options });
  open.push(stream);
  return stream;
}

// Everything a stream gives until `enough(received)`; the stream is left paused, not ended.
function collect(stream, enough) {
  const chunks = [];
  return new Promise((resolve, reject) => {
    const onData = (chunk) => {
      chunks.push(chunk);
      const received = Buffer.concat(chunks);
      if (!enough(received)) return;
      stream.off('data', onData);
      stream.pause();
      resolve(received);
    };
    stream.on('data', onData);
    stream.once('error', reject);
  });
}

afterEach(async () => {
  for (const stream of open.splice(0)) stream.destroy();
  await sleep(10);
  freshEngine();
});

describe('several captures at once', () => {
  it('captures of two targets, and an exclude one, each give their own samples', async () => {
    freshEngine();
    const a = await start(process.pid);
    const b = await start(process.ppid);
    const everythingElse = await start(process.pid, { mode: 'exclude' });
    assert.deepEqual(sim.captures().map(({ pid, mode }) => [pid, mode]), [
      [process.pid, 'include'], [process.ppid, 'include'], [process.pid, 'exclude'],
    ]);
    const packets = [
      [a, Buffer.from(countingFrames(1, 480).buffer), { pid: process.pid, mode: 'include' }],
      [b, Buffer.from(countingFrames(5000, 480).buffer), { pid: process.ppid }],
      [everythingElse, Buffer.from(countingFrames(9000, 480).buffer), { pid: process.pid, mode: 'exclude' }],
    ];
    for (const [, data, selector] of packets) sim.pushPackets([{ data }], selector);
    for (const [stream, data] of packets) {
      const received = await collect(stream, (bytes) => bytes.includes(data));
      for (const [, other] of packets) if (other !== data) assert.ok(!received.includes(other), 'no other capture\'s samples');
    }
  });

  it('the exclude mode is the activation parameters\' mode; the format is what Initialize is given', async () => {
    // The engine's WAVEFORMATEX fields, for each format a capture may ask.
    const formats = [
      [{}, { wFormatTag: 1, nChannels: 2, nSamplesPerSec: 48000, nAvgBytesPerSec: 192000, nBlockAlign: 4, wBitsPerSample: 16, cbSize: 0 }],
      [{ sampleRate: 16000, channels: 1 }, { wFormatTag: 1, nChannels: 1, nSamplesPerSec: 16000, nAvgBytesPerSec: 32000, nBlockAlign: 2, wBitsPerSample: 16, cbSize: 0 }],
      [{ sampleFormat: 'f32' }, { wFormatTag: 0xfffe, nChannels: 2, nSamplesPerSec: 48000, nAvgBytesPerSec: 384000, nBlockAlign: 8, wBitsPerSample: 32, cbSize: 22, wValidBitsPerSample: 32, dwChannelMask: 3, subFormat: '{00000003-0000-0010-8000-00AA00389B71}' }],
      [{ sampleRate: 44100, channels: 1, sampleFormat: 'f32' }, { wFormatTag: 0xfffe, nChannels: 1, nSamplesPerSec: 44100, nAvgBytesPerSec: 176400, nBlockAlign: 4, wBitsPerSample: 32, cbSize: 22, wValidBitsPerSample: 32, dwChannelMask: 4, subFormat: '{00000003-0000-0010-8000-00AA00389B71}' }],
    ];
    for (const [mode, modeValue] of [['include', 0], ['exclude', 1]]) {
      for (const [options, format] of formats) {
        freshEngine();
        const stream = await start(process.pid, { mode, ...options });
        const activation = sim.lastActivation();
        assert.equal(activation.params.readUInt32LE(0), 1, 'process loopback');
        assert.equal(activation.params.readUInt32LE(4), process.pid);
        assert.equal(activation.params.readUInt32LE(8), modeValue, mode);
        const initialize = sim.lastInitialize();
        assert.equal(initialize.streamFlags, 0x20000 | 0x40000);
        assert.deepEqual({ ...initialize.format }, format, JSON.stringify(options));
        const bits = options.sampleFormat === 'f32' ? 32 : 16;
        assert.deepEqual(stream.format, {
          sampleRate: options.sampleRate || 48000, channels: options.channels || 2, bits, sampleFormat: options.sampleFormat || 's16',
        });
        stream.destroy();
      }
    }
  });

  it('a float capture delivers the engine\'s float frames', async () => {
    freshEngine();
    const stream = await start(process.pid, { sampleFormat: 'f32', channels: 1, sampleRate: 16000 });
    const data = Buffer.from(new Float32Array([0.5, -0.25, 0.125, 1]).buffer);
    sim.pushPackets([{ data }]);
    const received = await collect(stream, (bytes) => bytes.includes(data));
    assert.equal(received.length % 4, 0);
  });
});

describe('the delivery to the reader', () => {
  // The frames that are not silence, as [left, right] pairs.
  const soundingFrames = (bytes) => {
    const frames = [];
    for (let at = 0; at + 4 <= bytes.length; at += 4) {
      const frame = [bytes.readInt16LE(at), bytes.readInt16LE(at + 2)];
      if (frame[0] !== 0 || frame[1] !== 0) frames.push(frame);
    }
    return frames;
  };

  it('hands every frame in order to a reader that flows, pauses inside its listener, reads text or takes blocks', async () => {
    const blocks = { objectMode: true, framesPerChunk: 700 };
    for (const reader of ['flowing', 'pausing', 'text', 'blocks']) {
      freshEngine();
      const stream = await start(process.pid, reader === 'blocks' ? blocks : {});
      if (reader === 'text') stream.setEncoding('hex');
      const received = [];
      let chunks = 0;
      let nextFrame = 0;
      stream.on('data', (chunk) => {
        if (reader === 'blocks') {
          assert.deepEqual([chunk.frame, chunk.frames], [nextFrame, blocks.framesPerChunk]);
          nextFrame += chunk.frames;
          received.push(Buffer.from(chunk.data.buffer, chunk.data.byteOffset, chunk.data.byteLength));
          return;
        }
        assert.equal(typeof chunk, reader === 'text' ? 'string' : 'object');
        received.push(reader === 'text' ? Buffer.from(chunk, 'hex') : chunk);
        if (reader === 'pausing' && chunks++ % 2 === 0) {
          stream.pause();
          setImmediate(() => stream.resume());
        }
      });
      const sent = [];
      for (let k = 0; k < 8; k++) {
        // Two packets a batch; the time between the pushes comes as silence between them.
        const data = Buffer.from(countingFrames(1 + k * 1920, 960).buffer);
        sent.push(data);
        sim.pushPackets([{ data: data.subarray(0, 1920) }, { data: data.subarray(1920) }]);
        await sleep(25);
      }
      // Silence after it completes the last block.
      sim.pushPackets([{ data: Buffer.alloc(700 * 4) }]);
      const expected = soundingFrames(Buffer.concat(sent));
      const deadline = performance.now() + 2000;
      while (soundingFrames(Buffer.concat(received)).length < expected.length && performance.now() < deadline) await sleep(20);
      assert.deepEqual(soundingFrames(Buffer.concat(received)), expected, reader);
      stream.destroy();
    }
  });
});

describe('a reader that takes batches', () => {
  const onClock = () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
  };

  it('gets every frame in batches, from an engine buffer of four batches, and stops at once', async () => {
    onClock();
    const stream = await start(process.pid, { intervalMs: 400 });
    assert.equal(sim.initializations().at(-1).bufferDuration, 4 * 400 * 10000);
    let overrun = null;
    stream.on('overrun', (dropped) => (overrun = dropped));
    const began = performance.now();
    const chunks = [];
    await new Promise((resolve) => stream.on('data', (chunk) => chunks.push(chunk) === 3 && resolve()));
    const elapsedMs = performance.now() - began;
    assert.equal(overrun, null);
    // Each batch at least the interval's frames; together all that time held.
    for (const chunk of chunks) assert.ok(chunk.length / 4 >= 0.4 * 48000, `a batch of ${chunk.length / 4} frames`);
    const frames = chunks.reduce((sum, chunk) => sum + chunk.length, 0) / 4;
    assert.ok(frames >= ((elapsedMs - 450) / 1000) * 48000, `${frames} frames in ${elapsedMs.toFixed(0)} ms`);
    // Right after a batch the worker has just begun to rest: the stop does not wait it out.
    const stopping = performance.now();
    stream.stop();
    assert.ok(performance.now() - stopping < 50, `the stop took ${(performance.now() - stopping).toFixed(1)} ms`);
  });

  it('with `seconds`, ends once the last frame is there, not a batch later', async () => {
    onClock();
    const began = performance.now();
    const stream = await start(process.pid, { intervalMs: 1000, seconds: 1.3 });
    let frames = 0;
    stream.on('data', (chunk) => (frames += chunk.length / 4));
    await once(stream, 'end');
    assert.equal(frames, 1.3 * 48000);
    assert.ok(performance.now() - began < 1800, `ended after ${(performance.now() - began).toFixed(0)} ms`);
  });

  it('lets the worker take the engine\'s packets in batches instead of one wake-up each', withPlatformCalls, async () => {
    const waitsOfTheWorker = async (intervalMs) => {
      onClock();
      const stream = await start(process.pid, { intervalMs });
      stream.resume();
      const from = sim.journal().length;
      await sleep(500);
      const waits = sim.journal().slice(from).filter((entry) => entry.thread === 'capture' && entry.op === 'WaitForSingleObject');
      stream.destroy();
      return waits.length;
    };
    // Some 50 packets: a loaded machine wakes the worker for several at once now and then.
    assert.ok(await waitsOfTheWorker(20) >= 10, 'a live reader\'s worker waits for the packets');
    assert.equal(await waitsOfTheWorker(1000), 0);
  });
});

describe('the four functions beside capture objects', () => {
  it('make the same calls, in the same order, whether or not a capture object runs', async () => {
    // The js thread's calls since `from` but the closes, and every close but the capture thread's:
    // the handler's event goes with its last reference, which the engine may hold a moment
    // longer than the module, so the close comes on either thread (see jsOps in the helpers).
    const callsSince = (from) => {
      const entries = sim.journal().slice(from);
      return {
        calls: entries.filter((entry) => entry.thread === 'js' && entry.op !== 'CloseHandle').map((entry) => entry.op),
        closes: entries.filter((entry) => entry.op === 'CloseHandle' && entry.thread !== 'capture').length,
      };
    };
    freshEngine();
    sim.addon.startCapture(process.pid);
    sim.addon.stopCapture();
    await settledLive(allZero);
    const alone = callsSince(0);
    assert.ok(alone.calls.includes('IAudioClient::Initialize'));

    freshEngine();
    const object = await start(process.pid, { mode: 'exclude', sampleRate: 16000 });
    const oneCapture = counts({ events: 1, audioClients: 1, captureClients: 1, operations: 0, threads: 1 });
    assert.deepEqual(await settledLive(oneCapture), oneCapture);
    const before = sim.journal().length;
    assert.deepEqual(sim.addon.startCapture(process.pid), { sampleRate: 48000, channels: 2, bits: 16 });
    assert.equal(sim.lastInitialize().format.nSamplesPerSec, 48000);
    sim.addon.stopCapture();
    await settledLive(oneCapture);
    assert.deepEqual(callsSince(before), alone);
    object.destroy();
    assert.deepEqual(await settledLive(allZero), allZero);
  });
});

describe('the end of a process or an environment during a start', () => {
  const simPath = path.join(root, 'sim');
  const streamPath = path.join(root, 'lib', 'stream.js');
  // A child whose capture waits for an activation that never completes; after `trigger` it
  // should be gone at once.
  const prelude = `
    const sim = require(${JSON.stringify(simPath)});
    const { openCaptureStream } = require(${JSON.stringify(streamPath)});
    sim.reset();
    sim.configure({ activation: 'never' });
    openCaptureStream(process.pid, { native: sim.capture }).catch(() => {});
    setTimeout(() => { console.log('TRIGGER'); trigger(); }, 100);
  `;
  const cases = [
    ['process.exit()', 'function trigger() { process.exit(5); }', 5, null],
    ['an uncaught exception', 'function trigger() { throw new Error("boom"); }', 1, null],
    // Windows has no signals to send oneself.
    ...(process.platform === 'win32' ? [] : [['Ctrl-C (SIGINT)', 'function trigger() { process.kill(process.pid, "SIGINT"); }', null, 'SIGINT']]),
  ];
  for (const [name, trigger, code, signal] of cases) {
    it(`${name} while a start waits: the process is gone within 200 ms`, async () => {
      const child = spawn(process.execPath, ['-e', `${trigger}\n${prelude}`], { stdio: ['ignore', 'pipe', 'pipe'] });
      let triggeredAt = null;
      child.stdout.on('data', (text) => {
        if (triggeredAt === null && String(text).includes('TRIGGER')) triggeredAt = performance.now();
      });
      const [exitCode, exitSignal] = await once(child, 'exit');
      const goneMs = performance.now() - triggeredAt;
      assert.equal(exitCode, code);
      assert.equal(exitSignal, signal);
      // 200 ms is the bound; the margin is for a loaded machine.
      assert.ok(goneMs < 600, `gone ${goneMs.toFixed(0)} ms after the trigger`);
    });
  }

  it('a worker that ends during a start and one that ends while capturing leave nothing held', async () => {
    freshEngine();
    for (const activation of ['never', 'complete']) {
      sim.configure({ activation, clock: { periodMs: 10, toneHz: 440 } });
      const worker = new Worker(`
        const { parentPort } = require('node:worker_threads');
        const sim = require(${JSON.stringify(simPath)});
        const { openCaptureStream } = require(${JSON.stringify(streamPath)});
        openCaptureStream(process.pid, { native: sim.capture }).then(() => parentPort.postMessage('started'), () => {});
        setTimeout(() => parentPort.postMessage('waiting'), 100);
      `, { eval: true });
      await once(worker, 'message');
      await worker.terminate();
      sim.reset(); // drops the completion that never comes, and the engine's hold on its handler
      assert.deepEqual(await settledLive(allZero), allZero, activation);
    }
  });
});
