'use strict';
// A worker pushes packets of a counting pattern while this thread polls at random intervals:
// every sample comes back once, in order, none lost while the buffer has room.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { sim, addon, full, allZero, sleep, report } = require('./support');

const SECONDS = full ? 30 : 5;

// Packets of 1..480 frames (up to 10 ms), about 100 a second: far below the buffer's two seconds
// between polls, so nothing may be dropped.
const feeder = `
  const { parentPort, workerData } = require('node:worker_threads');
  const sim = require(workerData.simPath);
  const deadline = Date.now() + workerData.seconds * 1000;
  let next = 0;
  let pushed = 0;
  function feed() {
    if (Date.now() >= deadline) return parentPort.postMessage(pushed);
    const frames = 1 + Math.floor(Math.random() * 480);
    const data = new Int16Array(frames * 2);
    for (let i = 0; i < data.length; i++) data[i] = next++ & 0x7fff;
    sim.pushPackets([{ data }]);
    pushed += data.length;
    setTimeout(feed, Math.random() * 20);
  }
  feed();
`;

test(`${SECONDS} s of polling at random intervals: no sample twice, none out of order`, async () => {
  sim.reset();
  addon.startCapture(1);
  const worker = new Worker(feeder, {
    eval: true,
    workerData: { simPath: path.join(__dirname, '..', '..', 'sim'), seconds: SECONDS },
  });
  let pushed = null;
  worker.on('message', (count) => (pushed = count));
  let expected = 0;
  let received = 0;
  let polls = 0;
  const take = () => {
    const bytes = addon.readSamples();
    polls++;
    if (bytes === null) return;
    const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
    for (const sample of samples) {
      assert.equal(sample, expected, `sample ${received}`);
      expected = (expected + 1) & 0x7fff;
      received++;
    }
  };
  while (pushed === null) {
    take();
    await sleep(Math.random() * 50);
  }
  await sim.drained();
  take();
  await worker.terminate();
  addon.stopCapture();
  sim.reset();
  report({ seconds: SECONDS, polls, samples: received });
  assert.equal(received, pushed);
  assert.deepEqual(sim.live(), allZero);
});
