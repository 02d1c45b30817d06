'use strict';
// A device clock at a 1 ms period with nobody polling: the buffer keeps the newest two seconds,
// never more, and memory stays where the full buffer puts it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sim, addon, full, residentBytesAfterCollection, MB, allZero, sleep, report } = require('./support');

const SECONDS = full ? 60 : 6;
const BUFFER_BYTES = 384_000; // 96000 frames of 4 bytes: two seconds
const GROWTH_LIMIT = 8 * MB;

test(`${SECONDS} s of a 1 ms clock without polling stays within the buffer's bound`, async () => {
  sim.reset();
  // The engine's journal would grow by some thousand entries a second: it is not the add-on's.
  sim.setJournaling(false);
  sim.configure({ clock: { periodMs: 1, toneHz: 440 } });
  addon.startCapture(1);
  await sleep(3000); // past the two seconds: from here the buffer is full
  const before = residentBytesAfterCollection();
  await sleep((SECONDS - 3) * 1000);
  const after = residentBytesAfterCollection();
  const held = addon.readSamples();
  assert.equal(held.length, BUFFER_BYTES);
  // The buffer goes on: a further read gets only what came since.
  await sleep(100);
  const next = addon.readSamples();
  assert.ok(next !== null && next.length < BUFFER_BYTES);
  addon.stopCapture();
  sim.reset();
  assert.deepEqual(sim.live(), allZero);
  report({ seconds: SECONDS, bytesHeld: held.length, rssFullBufferMB: +(before / MB).toFixed(1), rssAtEndMB: +(after / MB).toFixed(1) });
  assert.ok(after - before < GROWTH_LIMIT, `resident memory grew by ${((after - before) / MB).toFixed(1)} MB`);
});
