'use strict';
// getProcessIdFromWindowId on an X display: the _NET_WM_PID of the window, else 0.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const addon = require('../..');
const { hasCommand } = require('../../scripts/pulse-server');

const helper = path.join(__dirname, '..', '..', 'build', 'Release', 'test', 'x_window_helper');
const skip = !hasCommand('Xvfb') ? 'Xvfb is not installed'
  : !fs.existsSync(helper) ? 'the X window helper was not built (libxcb1-dev)' : false;

let xvfb;
let display;

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: stream });
    lines.once('line', (line) => {
      lines.close();
      resolve(line.trim());
    });
    stream.once('end', () => reject(new Error('ended before a line')));
  });
}

// A window whose _NET_WM_PID is pid ('none': unset); resolves to its id and a way to close it.
async function openWindow(pid) {
  const child = spawn(helper, [String(pid)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const id = await firstLine(child.stdout);
  return { id, close: () => child.stdin.end() };
}

before(async () => {
  if (skip) return;
  // -displayfd: the server picks a free display and writes its number on fd 3.
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '320x240x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  display = `:${await firstLine(xvfb.stdio[3])}`;
});

after(() => {
  if (xvfb) xvfb.kill();
});

test('resolves a window to the pid its client set, and answers 0 otherwise', { skip }, async () => {
  const owner = 4242;
  const window = await openWindow(owner);
  const anonymous = await openWindow('none');
  const savedDisplay = process.env.DISPLAY;
  try {
    const cases = [
      { name: 'the window', display, identifier: `window:${window.id}:0`, pid: owner },
      { name: 'a window without a pid', display, identifier: `window:${anonymous.id}:0`, pid: 0 },
      { name: 'an unknown window', display, identifier: 'window:1048575:0', pid: 0 },
      { name: 'a handle too large for X', display, identifier: `window:${2 ** 40}:0`, pid: 0 },
      { name: 'no display', display: undefined, identifier: `window:${window.id}:0`, pid: 0 },
      { name: 'a display that is not there', display: ':97', identifier: `window:${window.id}:0`, pid: 0 },
    ];
    for (const c of cases) {
      if (c.display === undefined) delete process.env.DISPLAY;
      else process.env.DISPLAY = c.display;
      assert.equal(addon.getProcessIdFromWindowId(c.identifier), c.pid, c.name);
    }
  } finally {
    if (savedDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = savedDisplay;
    window.close();
    anonymous.close();
  }
});
