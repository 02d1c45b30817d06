'use strict';
// The stream API when the sound server is missing at the start, or goes away during a
// capture: gone for good, it ends the capture with ERR_CAPTURE_LOST after what was captured;
// back at the same socket within the second, the capture goes on with it. Each case has a
// private PulseAudio server of its own, so the suite's PipeWire run has nothing to add.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPrivateServer } = require('../../scripts/pulse-server');
const { playerCommand, sleep } = require('./helpers/audio');
const { captureFor, startCapture } = require('./helpers/capture');

const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');
const skip = soundServer.name === 'pipewire' && 'the cases run their own PulseAudio server';
const NO_SERVER = 0x88890010;

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-lost-'));
const children = new Set();
after(() => {
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(folder, { recursive: true, force: true });
});

// libpulse reads PULSE_SERVER at each connection, the activation made anew after a loss too.
function withServer(server, body) {
  const saved = process.env.PULSE_SERVER;
  process.env.PULSE_SERVER = server;
  return Promise.resolve().then(body).finally(() => {
    if (saved === undefined) delete process.env.PULSE_SERVER;
    else process.env.PULSE_SERVER = saved;
  });
}

// A shell that plays a tone again and again, through whichever server answers at the moment.
function loopingPlayer(env, hz) {
  const child = spawn('sh', ['-c', `while :; do ${playerCommand(hz, 1)} || sleep 0.05; done`], { env, stdio: 'ignore', detached: true });
  children.add(child);
  return child;
}

function stopPlayer(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // gone already
  }
  children.delete(child);
}

function soundingMs(samples) {
  let sounding = 0;
  for (let f = 0; f < samples.length / 2; f++) sounding += samples[2 * f] !== 0 ? 1 : 0;
  return sounding / 48;
}

test('with no server to reach, the start fails with ERR_NO_SOUND_SERVER within the bound', { skip }, async (t) => {
  const hangingUp = path.join(folder, 'hangs-up');
  const silent = path.join(folder, 'silent');
  const listeners = [
    spawn(process.execPath, ['-e', `require('net').createServer((s) => s.destroy()).listen(${JSON.stringify(hangingUp)})`]),
    spawn(process.execPath, ['-e', `require('net').createServer((s) => s.on('data', () => {})).listen(${JSON.stringify(silent)})`]),
  ];
  listeners.forEach((child) => children.add(child));
  while (!fs.existsSync(hangingUp) || !fs.existsSync(silent)) await sleep(20);
  // A socket that takes the connection and closes it at once is what a server does that serves its
  // most clients already.
  const refused = { code: 'ERR_SOUND_SERVER_FULL', hresult: 0x80070047 };
  const none = { code: 'ERR_NO_SOUND_SERVER', hresult: NO_SERVER };
  for (const [name, socket, expected] of [['no socket', path.join(folder, 'missing'), none], ['a socket that hangs up', hangingUp, refused], ['a socket that never answers', silent, none]]) {
    await t.test(name, () => withServer(`unix:${socket}`, async () => {
      const started = performance.now();
      await assert.rejects(captureFor({ pid: process.pid }, 0), expected);
      const elapsed = performance.now() - started;
      assert.ok(elapsed < 4500, `rejected after ${elapsed} ms`);
    }));
  }
  listeners.forEach((child) => child.kill());
});

test('a server that dies ends the capture with ERR_CAPTURE_LOST, after what it had captured', { skip }, async (t) => {
  const doomed = await startPrivateServer();
  const player = loopingPlayer(doomed.env, 440);
  try {
    await withServer(doomed.server, () => lostWith(t, doomed, player));
  } finally {
    stopPlayer(player);
    await doomed.stop();
  }
});

async function lostWith(t, doomed, player) {
  await sleep(300);
  const capture = await startCapture({ pid: player.pid });
  await sleep(800);
  process.kill(doomed.pid, 'SIGKILL');
  const killedAt = performance.now();
  while (!capture.lost() && performance.now() - killedAt < 6000) await sleep(20);
  assert.ok(capture.lost(), 'the capture went on without its server');
  const lostAfter = performance.now() - killedAt;
  const { failure, samples } = await capture.stop();
  t.diagnostic(`server killed: ${failure?.code} ${lostAfter.toFixed(0)} ms later, step ${failure?.step}; ${soundingMs(samples)} ms of the tone before`);
  assert.equal(failure?.code, 'ERR_CAPTURE_LOST');
  assert.equal(typeof failure.step, 'string');
  assert.ok(lostAfter > 900 && lostAfter < 5000, `lost ${lostAfter} ms after the server died`);
  assert.ok(soundingMs(samples) > 600, `only ${soundingMs(samples)} ms of the tone before the end`);
}

test('a server back at the same socket within the second: the capture goes on with it', { skip }, async (t) => {
  const home = fs.mkdtempSync(path.join(folder, 'server-'));
  const servers = [await startPrivateServer({ folder: home })];
  const player = loopingPlayer(servers[0].env, 440);
  try {
    await withServer(servers[0].server, () => restartedDuring(t, servers, home, player));
  } finally {
    stopPlayer(player);
    for (const server of servers) await server.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});

async function restartedDuring(t, servers, home, player) {
  const [first] = servers;
  await sleep(300);
  const capture = await startCapture({ pid: player.pid });
  await sleep(700);
  process.kill(first.pid, 'SIGKILL');
  await first.stop();
  const killedAt = performance.now();
  servers.push(await startPrivateServer({ folder: home }));
  const restartMs = performance.now() - killedAt;
  await sleep(2500);
  assert.ok(!capture.lost(), 'the capture was lost with a server that came back');
  const { failure, samples } = await capture.stop();
  assert.equal(failure, null);
  // The tone again, from the new server, in the last 1.2 s.
  const tail = samples.subarray(samples.length - 2 * 1.2 * 48000);
  t.diagnostic(`server back after ${restartMs.toFixed(0)} ms: ${failure === null ? 'no failure' : failure.code}, ${soundingMs(tail)} ms of the tone in the last 1.2 s`);
  assert.ok(soundingMs(tail) > 600,
    `${soundingMs(tail)} ms of the tone in the last 1.2 s (the server was back after ${restartMs.toFixed(0)} ms)`);
}
