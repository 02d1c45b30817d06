'use strict';
// A start from a thread in a single-threaded apartment, as Electron's main thread is: the engine
// completes on a thread of the multithreaded apartment, which reaches the module's handler only
// because it is agile; a handler that is not agile is refused, as older Windows versions do.
const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');

const sim = require('../../sim');

const simPath = path.join(__dirname, '..', '..', 'sim');
const E_ILLEGAL_METHOD_CALL = 0x8000000e | 0;

// The worker enters the apartment first, then captures: what it read and where it began.
const capturer = `
  const { parentPort, workerData } = require('node:worker_threads');
  const sim = require(workerData.simPath);
  const entered = sim.enterSingleThreadedApartment();
  const started = Date.now();
  const format = sim.addon.startCapture(1234);
  const took = Date.now() - started;
  const apartment = sim.lastActivation().apartment;
  sim.pushPackets([{ data: new Int16Array([7, -7, 8, -8]) }]);
  sim.drained().then(() => {
    const samples = sim.addon.readSamples();
    sim.addon.stopCapture();
    // A second call in the same thread answers that its apartment is already chosen.
    const again = sim.enterSingleThreadedApartment();
    parentPort.postMessage({ entered, again, format, took, apartment, samples: [...new Int16Array(samples.buffer, samples.byteOffset, 4)] });
  });
`;

test('a start from a single-threaded apartment completes at once and captures', async () => {
  sim.addon.stopCapture();
  sim.reset();
  const worker = new Worker(capturer, { eval: true, workerData: { simPath } });
  // The worker leaves right after its message: its exit is listened for from the start.
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  const seen = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await exited;
  assert.equal(seen.entered, 0, 'S_OK: the worker entered the apartment');
  assert.equal(seen.again, 1, 'S_FALSE: already in it');
  // The first single-threaded apartment of a process is its main one.
  assert.ok(['sta', 'main-sta'].includes(seen.apartment), seen.apartment);
  assert.deepEqual(seen.format, { sampleRate: 48000, channels: 2, bits: 16 });
  // A handler that needed the blocked thread would only be given up at the 3000 ms wait.
  assert.ok(seen.took < 2000, `the start took ${seen.took} ms`);
  assert.deepEqual(seen.samples, [7, -7, 8, -8]);
  const completed = sim.journal().find((entry) => entry.op === 'ActivateCompleted');
  assert.equal(completed.thread, 'engine');
  assert.deepEqual(sim.live(), { events: null, audioClients: 0, captureClients: 0, operations: 0, threads: null });
});

test('the engine refuses a completion handler that is not agile', () => {
  sim.reset();
  assert.equal(sim.activateWithPlainHandler(), E_ILLEGAL_METHOD_CALL);
  assert.deepEqual(sim.journal().map((entry) => entry.op), ['ActivateAudioInterfaceAsync']);
  assert.equal(sim.live().operations, 0);
});
