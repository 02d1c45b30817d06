'use strict';
// Start/stop cycles of the shipped module on the simulated engine give back every handle and
// thread the system counts for the process, not only the COM references the engine counts.
const assert = require('node:assert/strict');
const { test } = require('node:test');

const sim = require('../../sim');

const { addon } = sim;
const CYCLES = 1000;
const WARM_UP = 50; // the runtime's own thread pool and handles settle first
// A leak of one handle or thread per cycle is a thousand; the runtime's own stay within this.
const SLACK = 10;

function cycle(index) {
  addon.startCapture(1000 + (index % 7));
  if (index % 3 === 0) sim.pushPackets([{ data: new Int16Array(960) }, { frames: 480, silent: true }]);
  addon.readSamples();
  addon.stopCapture();
}

// After reset(), which joins the engine's finished completion threads.
function settledCounts() {
  sim.reset();
  sim.setJournaling(false);
  return sim.processCounts();
}

test(`${CYCLES} start/stop cycles leave the process's handles and threads where they were`, (t) => {
  sim.reset();
  sim.setJournaling(false);
  for (let index = 0; index < WARM_UP; index++) cycle(index);
  const before = settledCounts();
  const started = Date.now();
  for (let index = 0; index < CYCLES; index++) cycle(index);
  const seconds = (Date.now() - started) / 1000;
  const after = settledCounts();
  t.diagnostic(`handles ${before.handles} -> ${after.handles}, threads ${before.threads} -> ${after.threads}, ` +
    `${CYCLES} cycles in ${seconds.toFixed(1)} s`);
  assert.ok(before.handles > 0 && before.threads > 0, JSON.stringify(before));
  assert.ok(after.handles - before.handles <= SLACK, `handles ${before.handles} -> ${after.handles}`);
  assert.ok(after.threads - before.threads <= SLACK, `threads ${before.threads} -> ${after.threads}`);
  assert.deepEqual(sim.live(), { events: null, audioClients: 0, captureClients: 0, operations: 0, threads: null });
});
