'use strict';
// Capture objects (openCaptureStream) under faults and hostile callers, on the simulated engine:
// options that could never deliver, a polluted Object.prototype, a failure right after the start,
// events that cannot be made, a reader back from a long pause, and streams that have ended: what
// keeps the process open, what is collected, and memory over many starts.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { setTimeout: sleep } = require('node:timers/promises');

const { sim, freshEngine, allZero, settledLive } = require('./helpers');
const { standInCapture } = require('./fixtures/stand-in-capture');

const root = path.join(__dirname, '..', '..');
const streamPath = path.join(root, 'lib', 'stream.js');
const simPath = path.join(root, 'sim');
const { openCaptureStream, createCaptureStream } = require(streamPath);
const native = sim.capture;
const PID = process.pid;
const open = [];

async function start(options = {}) {
  const stream = await openCaptureStream(PID, { native, ...options });
  open.push(stream);
  return stream;
}

// Runs a program in a child Node.js with the simulator and the stream at hand, and answers its
// exit and the JSON it printed last; a child still running after `limitMs` is killed.
async function runChild(program, { limitMs = 30_000, args = [] } = {}) {
  const prelude = `
    const sim = require(${JSON.stringify(simPath)});
    const { openCaptureStream, createCaptureStream } = require(${JSON.stringify(streamPath)});
    const report = (value) => console.log('REPORT ' + JSON.stringify(value));
  `;
  const child = spawn(process.execPath, [...args, '-e', prelude + program], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (text) => (stdout += text));
  child.stderr.on('data', (text) => (stderr += text));
  const exited = once(child, 'exit');
  const startedAt = performance.now();
  const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
  const [code, signal] = await exited;
  clearTimeout(timer);
  const line = stdout.split('\n').reverse().find((text) => text.startsWith('REPORT '));
  return { code, signal, stderr, ms: performance.now() - startedAt, report: line && JSON.parse(line.slice(7)) };
}

afterEach(async () => {
  for (const stream of open.splice(0)) stream.destroy();
  await sleep(10);
  freshEngine();
});

describe('options that could never deliver', () => {
  const objects = (options) => openCaptureStream(PID, { native, ...options });
  const polled = async (options) => createCaptureStream(PID, { native: sim.addon, ...options });
  // A frame limit that rounds to no frame never ends; an interval longer than the capture keeps
  // audio for delivers nothing until the stop.
  const refused = [
    ['openCaptureStream', objects, { seconds: 1e-6 }, "seconds must be at least one frame's time, 0.0000208 s at 48000 Hz, not 0.000001"],
    ['openCaptureStream', objects, { seconds: 0.00001, sampleRate: 8000 }, "seconds must be at least one frame's time, 0.000125 s at 8000 Hz, not 0.00001"],
    ['openCaptureStream', objects, { intervalMs: 10_001 }, 'intervalMs must be a positive number of milliseconds up to 10000 for a capture, which keeps two intervals, not 10001'],
    ['createCaptureStream', polled, { seconds: 1e-6 }, "seconds must be at least one frame's time, 0.0000208 s at 48000 Hz, not 0.000001"],
    ['createCaptureStream', polled, { intervalMs: 1001 }, 'intervalMs must be a positive number of milliseconds up to 1000 with createCaptureStream (openCaptureStream takes any), not 1001'],
  ];

  it('are refused with ERR_INVALID_OPTION and their range, before the engine', async () => {
    for (const [name, begin, options, message] of refused) {
      freshEngine();
      await assert.rejects(begin(options), { name: 'RangeError', code: 'ERR_INVALID_OPTION', message }, `${name} ${JSON.stringify(options)}`);
      assert.deepEqual(sim.journal(), []);
    }
    // A capture object given one directly refuses it too.
    assert.throws(() => new native.Capture({ pid: PID, intervalMs: native.maxIntervalMs + 1 }, () => {}), { name: 'RangeError', code: 'ERR_INVALID_OPTION' });
  });

  it('at their limits they deliver: one frame is a stream of one frame', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const stream = await start({ seconds: 1 / 8000, sampleRate: 8000 });
    let bytes = 0;
    for await (const chunk of stream) bytes += chunk.length;
    assert.equal(bytes, 4);
  });
});

describe('a polluted Object.prototype', () => {
  it('gives no option: the caller\'s own properties alone are options, to the stream and to the capture', async () => {
    const { code, report, stderr } = await runChild(`
      let pollutedModuleUsed = false;
      const polluted = {
        native: { Capture: function () { pollutedModuleUsed = true; }, startCapture() { pollutedModuleUsed = true; } },
        highWaterMark: -1, read() { throw new Error('polluted read'); }, objectMode: true, encoding: 'hex',
        mode: 'exclude', sampleRate: 8000, channels: 1, sampleFormat: 'f32', intervalMs: 1e9, seconds: 1e-9,
        signal: 'polluted', endOnTargetExit: 'polluted', pid: 1, step: 'polluted', cause: 'polluted',
      };
      sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
      (async () => {
        Object.assign(Object.prototype, polluted);
        const results = [];
        try {
          for (const begin of [() => openCaptureStream(process.pid, { native: sim.capture }),
            async () => createCaptureStream(process.pid, { native: sim.addon })]) {
            const stream = await begin();
            await new Promise((resolve, reject) => {
              let bytes = 0;
              stream.on('error', reject);
              stream.on('data', (chunk) => {
                if (!Buffer.isBuffer(chunk)) reject(new Error('not a Buffer'));
                bytes += chunk.length;
                if (bytes >= 19200) resolve();
              });
            });
            stream.destroy();
            const { mode } = sim.lastActivation();
            results.push({ format: { ...stream.format }, highWaterMark: stream.readableHighWaterMark, objectMode: stream.readableObjectMode,
              pid: sim.lastActivation().params.readUInt32LE(4) === process.pid, mode });
          }
        } finally {
          for (const name of Object.keys(polluted)) delete Object.prototype[name];
        }
        report({ results, pollutedModuleUsed, live: await new Promise((r) => setTimeout(() => r(sim.live()), 200)) });
      })().catch((error) => { console.error(error); process.exitCode = 1; });
    `);
    assert.equal(code, 0, stderr);
    const format = { sampleRate: 48000, channels: 2, bits: 16, sampleFormat: 's16' };
    const highWaterMark = new (require('node:stream').Readable)().readableHighWaterMark;
    for (const result of report.results) {
      assert.deepEqual(result, { format, highWaterMark, objectMode: false, pid: true, mode: 'include' });
    }
    assert.equal(report.results.length, 2);
    assert.equal(report.pollutedModuleUsed, false);
    assert.deepEqual(report.live, allZero);
  });

  it('a start that fails right after the capture began gives back everything it took', async () => {
    // Stand-ins whose start answers a format that is none: whatever fails after the start, the
    // capture is ended before the error is thrown.
    let ended = 0;
    class Capture {
      start() {
        return Promise.resolve(null);
      }
      stop() {
        ended++;
        return null;
      }
    }
    const fourFunctions = { startCapture: () => null, readSamples: () => null, stopCapture: () => ended++ };
    await assert.rejects(openCaptureStream(PID, { native: { Capture, counterNow: () => 0 } }), TypeError);
    assert.equal(ended, 1, 'the capture object was stopped');
    await assert.rejects(openCaptureStream(PID, { native: fourFunctions }), TypeError);
    assert.throws(() => createCaptureStream(PID, { native: fourFunctions }), TypeError);
    assert.equal(ended, 3, 'the four functions\' capture was stopped each time');
  });
});

describe('an event the capture waits on that cannot be made', () => {
  // The nth CreateEventA: the completion handler's, then the samples event.
  for (const [nth, which] of [[1, "the activation's"], [2, 'the samples event']]) {
    it(`${which}: the start fails with ERR_CREATE_EVENT_FAILED at CreateEventA, nothing held, and the next start runs`, async () => {
      freshEngine();
      sim.failNext('CreateEventA', nth);
      await assert.rejects(openCaptureStream(PID, { native }), {
        name: 'CaptureError', code: 'ERR_CREATE_EVENT_FAILED', step: 'CreateEventA', hresult: 0x8007000e,
        message: 'CreateEventA failed (0x8007000E)',
      });
      assert.deepEqual(await settledLive(allZero), allZero);
      const stream = await start();
      assert.equal(stream.format.sampleRate, 48000);
    });
  }
});

describe('a reader back from a long pause', () => {
  // A stand-in capture that lost ten minutes while its reader paused: the silence in their place
  // is made as it is read, never all at once.
  function lostTenMinutes() {
    const lost = { frames: 600 * 48000, at: 0 };
    let taken = false;
    return standInCapture({
      takeDropped() {
        if (taken) return null;
        taken = true;
        return lost;
      },
    }).native;
  }

  it('gets the lost time as silence as it reads, in pieces within highWaterMark', async () => {
    const highWaterMark = 64 * 1024;
    const stream = await openCaptureStream(PID, { native: lostTenMinutes(), highWaterMark });
    open.push(stream);
    const overruns = [];
    stream.on('overrun', (overrun) => overruns.push(overrun));
    const before = process.memoryUsage().arrayBuffers;
    stream.read(0);
    await once(stream, 'readable');
    assert.deepEqual(overruns, [{ frames: 600 * 48000, at: 0 }]);
    assert.ok(stream.readableLength <= highWaterMark, `${stream.readableLength} bytes buffered at once`);
    assert.ok(process.memoryUsage().arrayBuffers - before < 4 * highWaterMark, 'the silence is not made ahead of its reading');
    // Read a minute's worth, yielding to the event loop now and then as a writer would.
    let bytes = 0;
    let mostBuffered = 0;
    for await (const chunk of stream) {
      assert.ok(chunk.every((byte) => byte === 0));
      mostBuffered = Math.max(mostBuffered, stream.readableLength);
      bytes += chunk.length;
      if (bytes % (16 * highWaterMark) === 0) await new Promise((resolve) => setImmediate(resolve));
      if (bytes >= 60 * 192000) break;
    }
    assert.ok(mostBuffered <= highWaterMark, `${mostBuffered} bytes buffered`);
  });
});

describe('streams that have ended', () => {
  // A child whose stream ends one way while its reader has not read what it holds: the child
  // must leave by itself, with nothing left to keep its event loop open.
  const endings = [
    ['the capture lost for good', `sim.configure({ activation: 'activation-fails' }); sim.loseDevice({});`, {}],
    ['stop()', `stream.stop();`, {}],
    ['the limit of seconds', ``, { seconds: 0.3 }],
    ['destroy()', `stream.destroy();`, {}],
  ];
  for (const [name, end, options] of endings) {
    it(`ended by ${name}, with frames unread, it keeps nothing that holds the process`, async () => {
      const { code, ms, stderr } = await runChild(`
        sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
        openCaptureStream(process.pid, { native: sim.capture, highWaterMark: 1024, ...${JSON.stringify(options)} }).then(async (stream) => {
          stream.on('error', () => {});
          stream.read(0); // fills the stream's buffer, then nobody reads
          await new Promise((resolve) => setTimeout(resolve, 500));
          ${end}
          console.log('ENDED');
        });
      `);
      assert.equal(code, 0, stderr);
      // The lost capture's retries take a second, the limit its 300 ms: all well within this.
      assert.ok(ms < 15_000, `the process stayed for ${ms.toFixed(0)} ms`);
    });
  }

  it('are collected with what they buffered, however they ended; memory stays flat over start and abort', { timeout: 240_000 }, async (t) => {
    const { code, report, stderr } = await runChild(`
      const v8 = require('node:v8');
      const vm = require('node:vm');
      v8.setFlagsFromString('--expose-gc');
      const gc = vm.runInNewContext('gc');
      const heapAfterCollection = async () => {
        for (let i = 0; i < 3; i++) { gc(); await new Promise((resolve) => setTimeout(resolve, 5)); }
        return process.memoryUsage().heapUsed;
      };
      sim.setJournaling(false);
      let collected = 0;
      const registry = new FinalizationRegistry(() => collected++);
      const ENDINGS = [
        (stream) => stream.destroy(),
        (stream) => stream.stop(),
        (stream, controller) => controller.abort(),
        // Lost for good: the error follows what the stream holds, once that is read.
        async (stream) => { sim.configure({ activation: 'activation-fails' }); sim.loseDevice({});
          await new Promise((resolve) => { stream.once('error', resolve); stream.resume(); });
          sim.configure({ activation: 'complete' }); },
      ];
      // In a function of its own: a suspended caller keeps no stream in its registers.
      async function oneStream(index) {
        const controller = new AbortController();
        const stream = await openCaptureStream(process.pid, { native: sim.capture, signal: controller.signal });
        stream.on('error', () => {});
        sim.pushPackets([{ data: new Int16Array(96000) }]); // a second buffered, never read
        await sim.drained();
        stream.read(0);
        registry.register(stream, index);
        await ENDINGS[index % ENDINGS.length](stream, controller);
      }
      async function startAndAbort() {
        const controller = new AbortController();
        const opening = openCaptureStream(process.pid, { native: sim.capture, signal: controller.signal });
        const stream = await opening;
        stream.on('error', () => {});
        controller.abort();
      }
      (async () => {
        const STREAMS = 40;
        for (let i = 0; i < STREAMS; i++) await oneStream(i);
        await heapAfterCollection();
        await heapAfterCollection();
        const heap = [];
        for (let i = 1; i <= 3000; i++) {
          await startAndAbort();
          if (i === 500 || i === 3000) heap.push(await heapAfterCollection());
        }
        report({ streams: STREAMS, collected, heapMB: heap.map((bytes) => +(bytes / 1048576).toFixed(2)),
          live: await new Promise((resolve) => setTimeout(() => resolve(sim.live()), 300)) });
      })().catch((error) => { console.error(error); process.exitCode = 1; });
    `, { limitMs: 230_000 });
    assert.equal(code, 0, stderr);
    const [after500, after3000] = report.heapMB;
    t.diagnostic(`collected ${report.collected} of ${report.streams}; heap after 500 start/abort cycles ${after500} MB, after 3000 ${after3000} MB`);
    assert.equal(report.collected, report.streams);
    // A stream or its callback held per cycle would grow the heap by some 2 MB over these.
    assert.ok(after3000 - after500 < 1, `the heap grew from ${after500} to ${after3000} MB`);
    assert.deepEqual(report.live, allZero);
  });
});
