'use strict';
// The real engine when the server is missing, refuses, never answers, or goes away mid-capture.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const addon = require('../..');
const { startPrivateServer } = require('../../scripts/pulse-server');
const { playTone, stopAll, sleep } = require('./helpers/audio');

const ACTIVATION_WAIT_MS = 3000;
const MARGIN_MS = 1500;

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-fake-server-'));
after(async () => {
  await stopAll();
  fs.rmSync(folder, { recursive: true, force: true });
});

// A process listening on a unix socket that speaks no protocol: it closes every connection at
// once, or keeps it open and says nothing.
async function fakeServer(name, behaviour) {
  const socket = path.join(folder, name);
  const onConnection = behaviour === 'close' ? 's => s.destroy()' : 's => s.on("data", () => {})';
  const child = spawn(process.execPath, ['-e',
    `require('net').createServer(${onConnection}).listen(process.argv[1], () => console.log('up'))`,
    socket], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => child.stdout.once('data', resolve));
  return { server: `unix:${socket}`, stop: () => child.kill() };
}

function withServer(server, body) {
  const saved = process.env.PULSE_SERVER;
  process.env.PULSE_SERVER = server;
  try {
    return body();
  } finally {
    if (saved === undefined) delete process.env.PULSE_SERVER;
    else process.env.PULSE_SERVER = saved;
  }
}

test('startCapture fails with "activate result failed" within the wait when no server serves', async (t) => {
  const cases = [
    { name: 'no socket', make: async () => ({ server: `unix:${path.join(folder, 'missing')}`, stop() {} }) },
    { name: 'a socket that hangs up', make: () => fakeServer('closing', 'close') },
    { name: 'a socket that never answers', make: () => fakeServer('silent', 'silent') },
  ];
  for (const { name, make } of cases) {
    await t.test(name, async () => {
      const fake = await make();
      try {
        const started = Date.now();
        withServer(fake.server, () => {
          assert.throws(() => addon.startCapture(process.pid), { message: 'activate result failed' });
        });
        const elapsed = Date.now() - started;
        assert.ok(elapsed < ACTIVATION_WAIT_MS + MARGIN_MS, `startCapture took ${elapsed} ms`);
        assert.equal(addon.readSamples(), null);
        addon.stopCapture();
      } finally {
        fake.stop();
      }
    });
  }
});

test('a server that goes away mid-capture: readSamples answers null, stopCapture returns', async () => {
  const doomed = await startPrivateServer();
  try {
    const player = playTone(440, 10, { env: doomed.env });
    await sleep(300);
    withServer(doomed.server, () => addon.startCapture(player.pid));
    await sleep(300);
    assert.notEqual(addon.readSamples(), null, 'nothing was captured before the server went away');

    process.kill(doomed.pid, 'SIGKILL');
    await player.exited;
    await sleep(300);
    addon.readSamples(); // what was captured before the end
    for (let i = 0; i < 5; i++) {
      await sleep(100);
      assert.equal(addon.readSamples(), null);
    }
    const stopping = Date.now();
    addon.stopCapture();
    assert.ok(Date.now() - stopping < ACTIVATION_WAIT_MS, 'stopCapture waited on the dead server');

    // The module is idle again: a new start meets the missing server like any other.
    withServer(doomed.server, () => {
      assert.throws(() => addon.startCapture(process.pid), { message: 'activate result failed' });
    });
  } finally {
    addon.stopCapture();
    await doomed.stop();
  }
});
