'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { sim, addon, freshEngine, samplesOf, allZero } = require('./helpers');

const NAMES = ['getProcessIdFromWindowId', 'startCapture', 'readSamples', 'stopCapture'];

test('exports the four functions, in order, unnamed', () => {
  assert.deepEqual(Object.keys(addon), NAMES);
  for (const name of NAMES) {
    assert.equal(typeof addon[name], 'function');
    assert.equal(addon[name].name, '');
  }
});

test('the package root is the native exports object itself', () => {
  const root = require(path.join(__dirname, '..', '..'));
  assert.deepEqual(Object.keys(root), NAMES);
});

test('idle: readSamples answers null and stopCapture does nothing, with no platform call', () => {
  freshEngine();
  assert.equal(addon.readSamples(), null);
  assert.equal(addon.stopCapture(), undefined);
  assert.equal(addon.stopCapture('surplus', 1), undefined);
  assert.equal(addon.readSamples(1, 2, 3), null);
  assert.deepEqual(sim.journal(), []);
});

test('surplus arguments change nothing', () => {
  freshEngine();
  sim.addWindow(42n, 777);
  assert.equal(addon.getProcessIdFromWindowId('w:42:0', 'x', {}, 9), 777);
  assert.deepEqual(Object.keys(addon.startCapture(1234, 'x', null)), ['sampleRate', 'channels', 'bits']);
  assert.throws(() => addon.startCapture(1, 2, 3), { message: 'already capturing' });
  addon.stopCapture(1, 2);
  assert.deepEqual(sim.live(), allZero);
});

// Runs source in a worker and answers its first message; the worker stays alive until terminated.
function startWorker(source) {
  const worker = new Worker(source, { eval: true, workerData: { simPath: path.join(__dirname, '..', '..', 'sim') } });
  const firstMessage = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  return { worker, firstMessage };
}

test('a worker thread gets its own functions on the same capture state', async () => {
  freshEngine();
  // The worker starts a capture and leaves it running.
  const { worker, firstMessage } = startWorker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const { addon } = require(workerData.simPath);
    const format = addon.startCapture(4321);
    parentPort.postMessage({ keys: Object.keys(addon), format });
    setInterval(() => {}, 1000);
  `);
  const seen = await firstMessage;
  assert.deepEqual(seen.keys, NAMES);
  assert.deepEqual(seen.format, { sampleRate: 48000, channels: 2, bits: 16 });
  // This environment sees that capture as active, and can end it.
  assert.throws(() => addon.startCapture(1), { message: 'already capturing' });
  sim.pushPackets([{ data: new Int16Array([5, 6]) }]);
  await sim.drained();
  assert.deepEqual([...samplesOf(addon.readSamples())], [5, 6]);
  addon.stopCapture();
  assert.deepEqual(sim.live(), allZero);
  await worker.terminate();
});
