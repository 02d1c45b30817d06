'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { sim, addon, freshEngine, ops } = require('./helpers');

const MAX = 18446744073709551615n;
const lookup = addon.getProcessIdFromWindowId;

// identifier, the handle the platform is asked about (or none), the answer
const CASES = [
  ['42', null, 0],
  ['', null, 0],
  ['w:42:0', 42n, 4200],
  ['w:42', 42n, 4200],
  [':42:', 42n, 4200],
  ['w:42:0:7', 42n, 4200],
  ['w: 42:0', 42n, 4200],
  ['w:\t\n\v\f\r42:0', 42n, 4200],
  ['w:+42:0', 42n, 4200],
  ['w:42px:0', 42n, 4200],
  ['w:0x2A:0', 0n, 0],
  ['w:-1:0', MAX, 9999],
  ['w::0', null, 0],
  ['w:', null, 0],
  ['w:abc:0', null, 0],
  ['w:-:0', null, 0],
  ['w:18446744073709551615:0', MAX, 9999],
  ['w:18446744073709551616:0', null, 0],
  ['w:99999999999999999999999:0', null, 0],
  ['w:4\u00002:0', 4n, 0],
  ['w\u0000:42:0', 42n, 4200],
  ['w:\u000042:0', null, 0],
  ['screen:43:0', 43n, 4294967295],
];

test('window identifiers: which handle is looked up, and the answer', () => {
  for (const [identifier, handle, answer] of CASES) {
    freshEngine();
    sim.addWindow(42n, 4200);
    sim.addWindow(43n, 4294967295);
    sim.addWindow(MAX, 9999);
    assert.equal(lookup(identifier), answer, JSON.stringify(identifier));
    const calls = ops().filter((op) => op === 'GetWindowThreadProcessId');
    assert.equal(calls.length, handle === null ? 0 : 1, `platform calls for ${JSON.stringify(identifier)}`);
  }
});

test('anything but a string answers 0 without asking the platform', () => {
  freshEngine();
  sim.addWindow(42n, 4200);
  for (const value of [undefined, null, 42, 42n, {}, ['w:42:0'], { toString: () => 'w:42:0' }, Symbol('w')]) {
    assert.equal(lookup(value), 0);
  }
  assert.equal(lookup(), 0);
  assert.deepEqual(sim.journal(), []);
});

test('a window of no process answers 0, whether or not a capture is active', () => {
  freshEngine();
  sim.addWindow(42n, 4200);
  assert.equal(lookup('w:41:0'), 0);
  addon.startCapture(1);
  assert.equal(lookup('w:42:0'), 4200);
  assert.equal(lookup('w:41:0'), 0);
  addon.stopCapture();
});
