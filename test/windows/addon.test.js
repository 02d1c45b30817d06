'use strict';
// The add-on as Windows node.exe loads it, against Wine's audio engine (which knows no
// process-loopback device, so every activation completes with a failure).
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const { describe, test } = require('node:test');

const { addonPath, helperPath } = require('./support');

const addon = require(addonPath);

describe('module', () => {
  test('exports the four functions in order', () => {
    assert.deepStrictEqual(Object.keys(addon),
      ['getProcessIdFromWindowId', 'startCapture', 'readSamples', 'stopCapture']);
    for (const name of Object.keys(addon)) assert.strictEqual(typeof addon[name], 'function', name);
  });

  test('declares Node-API version 8 to its host', () => {
    const answer = execFileSync(helperPath, ['api-version', addonPath], { encoding: 'utf8' });
    assert.strictEqual(answer.trim(), '8');
  });
});

describe('startCapture', () => {
  const notAPid = [
    ['no argument', []],
    ['a numeric string', ['1234']],
    ['null', [null]],
    ['undefined', [undefined]],
    ['an object', [{}]],
  ];
  for (const [label, args] of notAPid) {
    test(`refuses ${label} with "pid required"`, () => {
      assert.throws(() => addon.startCapture(...args), (error) => {
        assert.ok(error instanceof Error);
        assert.strictEqual(error.message, 'pid required');
        assert.strictEqual(error.code, undefined);
        return true;
      });
    });
  }

  test('fails activation within the wait and leaves everything idle, every time', () => {
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      const started = Date.now();
      assert.throws(() => addon.startCapture(process.pid),
        { name: 'Error', message: 'activate result failed' }, `attempt ${attempt}`);
      // The wait is 3000 ms at most; Wine completes the failed activation well before.
      assert.ok(Date.now() - started < 8000, `attempt ${attempt} took ${Date.now() - started} ms`);
      assert.strictEqual(addon.readSamples(), null);
      assert.strictEqual(addon.stopCapture(), undefined);
      assert.strictEqual(addon.readSamples(), null);
    }
  });
});
