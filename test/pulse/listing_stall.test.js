'use strict';
// Listings against a sound server that has stopped answering (SIGSTOP) wait for it on threads of
// their own: the file system, which shares Node's thread pool, goes on meanwhile.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const { listAudioProcesses } = require('../../lib/sessions.js');

const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');
const serverPids = soundServer.pids ? [soundServer.pids.pipewire, soundServer.pids.pulse] : [soundServer.pid];
const signalServer = (signal) => serverPids.forEach((pid) => process.kill(pid, signal));

test('eight listings against a stopped server leave the thread pool to the file system',
  { skip: soundServer.pid ? false : 'the suite did not start the server' }, async (t) => {
  // Answers as before once the server is back.
  assert.ok(Array.isArray(await listAudioProcesses()));
  signalServer('SIGSTOP');
  let outcomes;
  try {
    const listings = Promise.allSettled(Array.from({ length: 8 }, () => listAudioProcesses()));
    const before = performance.now();
    await fs.promises.stat(__filename);
    const statMs = performance.now() - before;
    outcomes = await listings;
    t.diagnostic(`${soundServer.name}: fs.promises.stat took ${statMs.toFixed(1)} ms beside 8 listings, ` +
      `which all settled after ${(performance.now() - before).toFixed(0)} ms`);
    assert.ok(statMs < 500, `the stat waited ${statMs.toFixed(0)} ms for the listings`);
  } finally {
    signalServer('SIGCONT');
  }
  for (const outcome of outcomes) {
    assert.equal(outcome.status, 'rejected');
    assert.equal(outcome.reason.code, 'ERR_NO_SOUND_SERVER', outcome.reason.message);
  }
  assert.ok(Array.isArray(await listAudioProcesses()));
});
