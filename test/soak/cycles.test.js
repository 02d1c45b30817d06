'use strict';
// Many start/stop cycles give everything back: no platform object, thread or memory grows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sim, addon, residentBytesAfterCollection, MB, allZero, report } = require('./support');

const CYCLES = 10_000;
const WARM_UP = 3_000; // the heap and the allocator settle first
const RESET_EVERY = 500; // the engine's journal goes with reset()
// A leak of one small object per cycle stays under this; a buffer, a thread or a stream does not.
const GROWTH_LIMIT = 8 * MB;

function cycle(index) {
  addon.startCapture(1000 + (index % 7));
  if (index % 3 === 0) sim.pushPackets([{ data: new Int16Array(960) }, { frames: 480, silent: true }]);
  addon.readSamples();
  addon.stopCapture();
}

test(`${CYCLES} start/stop cycles end with nothing held and resident memory flat`, () => {
  sim.reset();
  sim.configure({ clock: { periodMs: 1, toneHz: 440 } });
  let before = 0;
  for (let index = 0; index < CYCLES; index++) {
    if (index === WARM_UP) before = residentBytesAfterCollection();
    cycle(index);
    if (index % RESET_EVERY === RESET_EVERY - 1) {
      sim.reset();
      sim.configure({ clock: { periodMs: 1, toneHz: 440 } });
      assert.deepEqual(sim.live(), allZero, `after cycle ${index + 1}`);
    }
  }
  sim.reset();
  const after = residentBytesAfterCollection();
  report({ cycles: CYCLES, rssAfterWarmUpMB: +(before / MB).toFixed(1), rssAtEndMB: +(after / MB).toFixed(1) });
  assert.deepEqual(sim.live(), allZero);
  assert.ok(after - before < GROWTH_LIMIT, `resident memory grew by ${((after - before) / MB).toFixed(1)} MB`);
});
