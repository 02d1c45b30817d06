'use strict';
// The session listing on the simulated engine, whose table of devices and sessions the tests set.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { sim, E_FAIL } = require('./helpers');

const { sessions } = sim;
const nothingHeld = { objects: 0, processHandles: 0 };

test.beforeEach(() => sim.reset());

const speakers = (sessionList, extra = {}) => ({ id: 'speakers', sessions: sessionList, ...extra });

// label, devices, expected list
const CASES = [
  ['an empty table lists nothing', [], []],
  ['a device without sessions lists nothing', [speakers([])], []],
  ['one process on two devices is one entry, playing if either plays, at its loudest', [
    speakers([{ pid: 10, name: 'player.exe', state: 'inactive', peak: 0.125 }]),
    { id: 'headset', sessions: [
      { pid: 10, name: 'player.exe', state: 'active', peak: 0.625 },
      { pid: 11, name: 'chat.exe', state: 'inactive' },
    ] },
  ], [
    { pid: 10, name: 'player.exe', active: true, peak: 0.625 },
    { pid: 11, name: 'chat.exe', active: false, peak: 0 },
  ]],
  ['only active output devices are asked', [
    { id: 'microphone', flow: 'capture', sessions: [{ pid: 20, name: 'recorder.exe' }] },
    speakers([{ pid: 21, name: 'a.exe' }], { state: 'disabled' }),
    speakers([{ pid: 22, name: 'b.exe' }], { state: 'unplugged' }),
    speakers([{ pid: 23, name: 'c.exe' }], { state: 'notpresent' }),
    speakers([{ pid: 24, name: 'd.exe' }]),
  ], [{ pid: 24, name: 'd.exe', active: true, peak: 0 }]],
  ['the system sounds session is left out, whatever its process', [
    speakers([{ pid: 30, name: 'svchost.exe', systemSounds: true, peak: 0.9 },
      { pid: 0, systemSounds: true }, { pid: 31, name: 'a.exe' }]),
  ], [{ pid: 31, name: 'a.exe', active: true, peak: 0 }]],
  ['sessions of gone or ended processes, and expired ones, are left out', [
    speakers([
      { pid: 40, name: 'gone.exe', process: 'gone' },
      { pid: 41, name: 'ended.exe', process: 'exited' },
      { pid: 42, name: 'old.exe', state: 'expired' },
      { pid: 43, name: 'here.exe', state: 'inactive' },
    ]),
  ], [{ pid: 43, name: 'here.exe', active: false, peak: 0 }]],
  ['a process that may not be asked is listed without a name', [
    speakers([{ pid: 50, name: 'secret.exe', process: 'denied', peak: 0.5 }]),
  ], [{ pid: 50, name: '', active: true, peak: 0.5 }]],
  ['a device that cannot be activated is left out, the others listed', [
    { id: 'broken', activate: E_FAIL, sessions: [{ pid: 60, name: 'a.exe' }] },
    speakers([{ pid: 61, name: 'b.exe' }]),
  ], [{ pid: 61, name: 'b.exe', active: true, peak: 0 }]],
  ['a session without a meter has no level, and comes after the silent ones', [
    speakers([{ pid: 80, name: 'a.exe', peak: null }, { pid: 81, name: 'b.exe', peak: 0 }]),
  ], [{ pid: 81, name: 'b.exe', active: true, peak: 0 }, { pid: 80, name: 'a.exe', active: true, peak: null }]],
  ['names outside ASCII come through whole', [
    speakers([{ pid: 70, name: 'müzik çalar 音楽🎵.exe' }]),
  ], [{ pid: 70, name: 'müzik çalar 音楽🎵.exe', active: true, peak: 0 }]],
  ['playing first, then loudest, then by name and id', [
    speakers([
      { pid: 5, name: 'b.exe', state: 'inactive', peak: 0.75 },
      { pid: 4, name: 'a.exe', state: 'active', peak: 0.25 },
      { pid: 3, name: 'z.exe', state: 'active', peak: 0.5 },
      { pid: 2, name: 'a.exe', state: 'inactive' },
      { pid: 1, name: 'b.exe', state: 'inactive' },
      { pid: 6, name: 'a.exe', state: 'inactive' },
    ]),
  ], [
    { pid: 3, name: 'z.exe', active: true, peak: 0.5 },
    { pid: 4, name: 'a.exe', active: true, peak: 0.25 },
    { pid: 5, name: 'b.exe', active: false, peak: 0.75 },
    { pid: 2, name: 'a.exe', active: false, peak: 0 },
    { pid: 6, name: 'a.exe', active: false, peak: 0 },
    { pid: 1, name: 'b.exe', active: false, peak: 0 },
  ]],
];

for (const [label, devices, expected] of CASES) {
  test(`listAudioProcesses: ${label}`, async () => {
    sim.setAudioDevices(devices);
    assert.deepEqual(await sessions.listAudioProcesses(), expected);
    assert.deepEqual(sim.liveSessions(), nothingHeld);
  });
}

test('listAudioProcesses rejects with the failed step and holds nothing after', async () => {
  sim.setAudioDevices([speakers([{ pid: 1, name: 'a.exe' }])]);
  for (const [option, message] of [['createInstance', 'CoCreateInstance failed'],
    ['enumAudioEndpoints', 'EnumAudioEndpoints failed']]) {
    sim.reset();
    sim.setAudioDevices([speakers([{ pid: 1, name: 'a.exe' }])]);
    sim.configureSessions({ [option]: E_FAIL });
    await assert.rejects(sessions.listAudioProcesses(), { name: 'Error', message });
    assert.deepEqual(sim.liveSessions(), nothingHeld, option);
  }
});

test('listAudioProcesses answers a promise at once and lets the event loop run meanwhile', async () => {
  sim.setAudioDevices([speakers([{ pid: 1, name: 'a.exe' }])]);
  sim.configureSessions({ enumerationDelayMs: 300 });
  let ticks = 0;
  const timer = setInterval(() => ticks++, 10);
  const started = Date.now();
  const pending = [sessions.listAudioProcesses(), sessions.listAudioProcesses()];
  assert.ok(Date.now() - started < 100, 'the call waited for the engine');
  const lists = await Promise.all(pending);
  clearInterval(timer);
  assert.ok(ticks >= 5, `the timer fired ${ticks} times during a 300 ms listing`);
  for (const list of lists) assert.deepEqual(list.map((entry) => entry.pid), [1]);
});

test('calls made while a listing runs get a listing asked for after their call, each a list of its own', async () => {
  sim.setAudioDevices([speakers([{ pid: 1, name: 'a.exe' }])]);
  // The listing under way has read its configuration (a failure) before its 200 ms wait.
  sim.configureSessions({ enumerationDelayMs: 200, enumAudioEndpoints: E_FAIL });
  const first = assert.rejects(sessions.listAudioProcesses(), { message: 'EnumAudioEndpoints failed' });
  await new Promise((resolve) => setTimeout(resolve, 50));
  sim.configureSessions({ enumAudioEndpoints: 0 });
  const later = await Promise.all(Array.from({ length: 4 }, () => sessions.listAudioProcesses()));
  await first;
  for (const list of later) assert.deepEqual(list, [{ pid: 1, name: 'a.exe', active: true, peak: 0 }]);
  later[0].pop();
  assert.equal(later[1].length, 1, 'the callers share one list');
  assert.deepEqual(sim.liveSessions(), nothingHeld);
});

test('a listing still running when its worker or the process ends crashes nothing', () => {
  const { controlPath: control, sessionsPath: module } = require(path.join(__dirname, '..', '..', 'sim', 'layout'));
  // A worker, the module's only user, starts a slow listing and is terminated before it ends;
  // the main thread then loads the module and lists; last, the process exits mid-listing.
  const program = `
    const { Worker } = require('node:worker_threads');
    const control = require(${JSON.stringify(control)});
    control.setAudioDevices([{ id: 'speakers', sessions: [{ pid: 1, name: 'a.exe' }] }]);
    control.configureSessions({ enumerationDelayMs: 200 });
    const worker = new Worker(
      'const { parentPort, workerData } = require("node:worker_threads");' +
        'require(workerData).listAudioProcesses();' +
        'parentPort.postMessage("listing");',
      { eval: true, workerData: ${JSON.stringify(module)} });
    worker.once('message', async () => {
      await worker.terminate();
      await new Promise((resolve) => setTimeout(resolve, 400));
      const { listAudioProcesses } = require(${JSON.stringify(module)});
      console.log('LISTED ' + (await listAudioProcesses()).length);
      listAudioProcesses();
      setTimeout(() => process.exit(3), 20);
    });
  `;
  const child = spawnSync(process.execPath, ['-e', program], { encoding: 'utf8', timeout: 30_000 });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 3, child.stderr);
  assert.match(child.stdout, /LISTED 1/);
});
