'use strict';
// getProcessIdFromWindowId against a real window of another process.
const assert = require('node:assert');
const { after, before, describe, test } = require('node:test');

const { addonPath, startWindowProcess, stopWindowProcess } = require('./support');

const addon = require(addonPath);

describe('getProcessIdFromWindowId', () => {
  let windowProcess;
  before(async () => {
    windowProcess = await startWindowProcess();
  });
  after(async () => {
    if (windowProcess) await stopWindowProcess(windowProcess.child);
  });

  test('answers the process that owns the window', () => {
    const { child, hwnd, pid } = windowProcess;
    assert.strictEqual(pid, child.pid);
    assert.notStrictEqual(pid, process.pid);
    assert.strictEqual(addon.getProcessIdFromWindowId(`window:${hwnd}:0`), pid);
  });

  test('answers 0 once the window is gone', async () => {
    const { child, hwnd } = await startWindowProcess();
    await stopWindowProcess(child);
    assert.strictEqual(addon.getProcessIdFromWindowId(`window:${hwnd}:0`), 0);
  });

  const malformed = ['', 'abc', 'w::0', 'w:abc:0', 'w:18446744073709551616:0'];
  for (const identifier of malformed) {
    test(`answers 0 for ${JSON.stringify(identifier)}`, () => {
      assert.strictEqual(addon.getProcessIdFromWindowId(identifier), 0);
    });
  }
});
