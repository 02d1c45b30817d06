'use strict';
// getProcessIdFromWindowId on an X display: the _NET_WM_PID of the window, else 0; never a hang
// when the X server stops answering or goes away.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { firstLine } = require('./helpers/lines');
const addon = require('../..');
const { hasCommand } = require('../../scripts/pulse-server');

const helper = path.join(__dirname, '..', '..', 'build', 'Release', 'test', 'x_window_helper');
const skip = !hasCommand('Xvfb') ? 'Xvfb is not installed'
  : !fs.existsSync(helper) ? 'the X window helper was not built (libxcb1-dev)' : false;

let xvfb;
let display;
// A lookup that waits on a server that says nothing gives up after a quarter second.
const LOOKUP_BOUND_MS = 250;
const MARGIN_MS = 1500;

// A window whose _NET_WM_PID is pid ('none': unset); resolves to its id and a way to close it.
async function openWindow(pid) {
  const child = spawn(helper, [String(pid)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const id = await firstLine(child.stdout);
  return { id, close: () => child.stdin.end() };
}

// -displayfd: the server writes its display's number on fd 3 once it answers ('free': it picks
// one); -noreset: it does not reset, refusing connections a moment, when its last client leaves.
async function startXvfb(number = 'free') {
  const args = number === 'free' ? [] : [`:${number}`];
  const server = spawn('Xvfb', [...args, '-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', '320x240x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (chunk) => (log += chunk));
  server.exited = new Promise((resolve) => server.once('exit', resolve));
  try {
    return { server, display: `:${await firstLine(server.stdio[3])}` };
  } catch {
    await server.exited;
    throw new Error(`Xvfb ${args.join(' ')} did not start: ${log.trim()}`);
  }
}

before(async () => {
  if (skip) return;
  ({ server: xvfb, display } = await startXvfb());
});

after(() => {
  if (xvfb) xvfb.kill('SIGCONT');
  if (xvfb) xvfb.kill();
});

// A process of its own that looks windows up when asked, so that a lookup that hangs cannot
// stop this one; each answer with the time it took.
function lookupProcess() {
  const script = `
    const addon = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
    require('node:readline').createInterface({ input: process.stdin }).on('line', (id) => {
      const started = process.hrtime.bigint();
      const pid = addon.getProcessIdFromWindowId(id);
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      console.log(JSON.stringify({ pid, ms }));
    });`;
  const child = spawn(process.execPath, ['-e', script], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const answers = readline.createInterface({ input: child.stdout });
  const waiting = [];
  answers.on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  return {
    lookUp(id) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`the lookup of ${id} hung`)), LOOKUP_BOUND_MS + 5000);
        waiting.push({ resolve: (answer) => { clearTimeout(timer); resolve(answer); } });
        child.stdin.write(`${id}\n`);
      });
    },
    close: () => child.kill('SIGKILL'),
  };
}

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

test('a server that stops answering or goes away: 0 within the bound, then answers again', { skip }, async (t) => {
  const owner = 4343;
  let window = await openWindow(owner);
  const lookups = lookupProcess();
  try {
    const identifier = () => `window:${window.id}:0`;
    assert.equal((await lookups.lookUp(identifier())).pid, owner, 'before the stop');
    xvfb.kill('SIGSTOP');
    // Once on the open connection, once more while a new one waits on the stopped server.
    for (const attempt of ['on the open connection', 'while connecting']) {
      const { pid, ms } = await lookups.lookUp(identifier());
      t.diagnostic(`stopped server, ${attempt}: ${pid} in ${ms.toFixed(1)} ms`);
      assert.equal(pid, 0, attempt);
      assert.ok(ms < LOOKUP_BOUND_MS + MARGIN_MS, `${attempt}: ${ms} ms`);
    }
    xvfb.kill('SIGCONT');
    let answer;
    for (let attempt = 0; attempt < 20 && answer?.pid !== owner; attempt++) {
      answer = await lookups.lookUp(identifier());
    }
    assert.equal(answer.pid, owner, 'once the server answers again');

    // The server goes away, and another one comes on the same display.
    window.close();
    const number = display.slice(1);
    xvfb.kill();
    await xvfb.exited;
    ({ server: xvfb } = await startXvfb(number));
    window = await openWindow(owner + 1);
    // The kept connection died with the old server: the first lookup already finds the window.
    assert.equal((await lookups.lookUp(identifier())).pid, owner + 1, 'on the new server');
    window.close();
    xvfb.kill();
    await xvfb.exited;
    const gone = await lookups.lookUp(identifier());
    t.diagnostic(`no server: ${gone.pid} in ${gone.ms.toFixed(1)} ms`);
    assert.equal(gone.pid, 0, 'with no server');
    assert.ok(gone.ms < LOOKUP_BOUND_MS + MARGIN_MS, `with no server: ${gone.ms} ms`);
  } finally {
    xvfb.kill('SIGCONT');
    lookups.close();
    window.close();
  }
});
