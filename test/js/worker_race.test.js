'use strict';
// Four worker threads calling startCapture, readSamples and stopCapture at once, many times.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { sim, addon, freshEngine, counts, allZero } = require('./helpers');

const WORKERS = 4;
const ROUNDS = 300;
const simPath = path.join(__dirname, '..', '..', 'sim');

// Each worker picks its calls at random and, after each, checks that no second stream, client
// or worker exists. It answers what it saw; an unexpected error fails it.
const racer = `
  const { parentPort, workerData } = require('node:worker_threads');
  const sim = require(workerData.simPath);
  const { addon } = sim;
  const seen = { started: 0, refused: 0, read: 0, overlaps: [] };
  parentPort.postMessage('ready');
  function checkOneCapture(after) {
    const live = sim.live();
    // An activation holds two references on its one audio client for a moment.
    if (live.audioClients > 2 || live.captureClients > 1 || live.threads > 1) {
      seen.overlaps.push({ after, live });
    }
  }
  for (let round = 0; round < workerData.rounds; round++) {
    const pick = Math.random();
    if (pick < 0.4) {
      try {
        addon.startCapture(1000 + workerData.index);
        seen.started++;
      } catch (error) {
        if (error.message !== 'already capturing') throw error;
        seen.refused++;
      }
      checkOneCapture('start');
    } else if (pick < 0.7) {
      const samples = addon.readSamples();
      if (samples !== null) seen.read += samples.length;
      checkOneCapture('read');
    } else {
      addon.stopCapture();
      checkOneCapture('stop');
    }
  }
  parentPort.postMessage(seen);
`;

function runRacer(index, options = {}) {
  const worker = new Worker(racer, {
    eval: true,
    workerData: { simPath, index, rounds: options.rounds ?? ROUNDS },
  });
  const ready = new Promise((resolve) => worker.once('message', resolve));
  const result = new Promise((resolve, reject) => {
    let seen = null;
    worker.on('message', (message) => {
      if (message !== 'ready') seen = message;
    });
    worker.on('error', reject);
    worker.on('exit', (code) => resolve({ code, seen }));
  });
  return { worker, ready, result };
}

// Streams and workers alternate strictly in what the add-on asked of the platform.
function assertOneCaptureAtATime() {
  let started = 0;
  let workers = 0;
  for (const { op } of sim.journal()) {
    if (op === 'IAudioClient::Start') assert.equal(++started, 1, 'two streams started');
    if (op === 'IAudioClient::Stop') started = 0;
    if (op === 'thread:create') assert.equal(++workers, 1, 'two capture workers');
    if (op === 'thread:join') workers = 0;
  }
}

function settle() {
  addon.stopCapture();
  sim.reset(); // joins the engine's completion threads: their handler references are dropped
}

test('four workers racing start, read and stop never run two captures and leak nothing', async () => {
  freshEngine();
  sim.configure({ clock: { periodMs: 1, toneHz: 440 } });
  const racers = Array.from({ length: WORKERS }, (_, index) => runRacer(index));
  const outcomes = await Promise.all(racers.map(({ result }) => result));
  for (const { code, seen } of outcomes) {
    assert.equal(code, 0);
    assert.deepEqual(seen.overlaps, []);
  }
  const started = outcomes.reduce((sum, { seen }) => sum + seen.started, 0);
  assert.ok(started > 0, 'some starts succeeded');
  assertOneCaptureAtATime();
  settle();
  assert.deepEqual(sim.live(), allZero);
});

test('workers terminated at random moments of the race leave nothing behind', async () => {
  freshEngine();
  sim.configure({ clock: { periodMs: 1, toneHz: 440 } });
  for (let wave = 0; wave < 5; wave++) {
    const racers = Array.from({ length: WORKERS }, (_, index) => runRacer(index, { rounds: 1e9 }));
    await Promise.all(racers.map(({ ready }) => ready));
    await new Promise((resolve) => setTimeout(resolve, Math.random() * 50));
    await Promise.all(racers.map(({ worker }) => worker.terminate()));
    await Promise.all(racers.map(({ result }) => result));
    // Each capture was started by one of the workers, whose end stopped it.
    const { audioClients, captureClients, threads } = sim.live();
    assert.deepEqual(counts({ audioClients, captureClients, threads }), counts({ audioClients: 0, captureClients: 0, threads: 0 }), `wave ${wave}`);
    assertOneCaptureAtATime();
    settle();
    assert.deepEqual(sim.live(), allZero, `wave ${wave}`);
  }
});
