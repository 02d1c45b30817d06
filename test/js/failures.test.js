'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { sim, addon, E_FAIL, freshEngine, samplesOf, ops, jsOps, journaled, counts, allZero, withPlatformCalls, settledLive } = require('./helpers');

function assertPlainError(error, message) {
  assert.equal(Object.getPrototypeOf(error), Error.prototype);
  assert.equal(error.message, message);
  assert.equal('code' in error, false);
  return true;
}

async function assertIdleAndRestartable() {
  assert.deepEqual(await settledLive(allZero), allZero);
  assert.equal(addon.readSamples(), null);
  const before = sim.journal().length;
  addon.stopCapture();
  assert.equal(sim.journal().length, before, 'stopCapture while idle makes no platform call');
  sim.reset();
  assert.deepEqual(Object.keys(addon.startCapture(1)), ['sampleRate', 'channels', 'bits']);
  addon.stopCapture();
  assert.deepEqual(await settledLive(allZero), allZero);
}

const until = async (condition, what) => {
  const deadline = Date.now() + 10000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
};

test('"pid required" for anything but a number, before any platform call', () => {
  for (const args of [[], ['1234'], [1234n], [Object(1234)], [null], [undefined], [Symbol('pid')], [{ valueOf: () => 1 }]]) {
    freshEngine();
    assert.throws(() => addon.startCapture(...args), (error) => assertPlainError(error, 'pid required'));
    assert.deepEqual(sim.journal(), []);
  }
});

test('"already capturing" comes before the argument test and leaves the capture running', async () => {
  freshEngine();
  addon.startCapture(1);
  for (const args of [[], [2], ['x']]) {
    assert.throws(() => addon.startCapture(...args), (error) => assertPlainError(error, 'already capturing'));
  }
  sim.pushPackets([{ data: new Int16Array([3, 4]) }]);
  await sim.drained();
  assert.deepEqual([...samplesOf(addon.readSamples())], [3, 4]);
  addon.stopCapture();
  assert.deepEqual(sim.live(), allZero);
});

// engine behaviour, the message, and the failing call with what the start does after it
const REFUSALS = [
  [{ activation: 'refuse' }, 'ActivateAudioInterfaceAsync failed'],
  [{ activation: 'query-fails' }, 'activate result failed'],
  [{ activation: 'activation-fails' }, 'activate result failed'],
  [{ activation: 'activation-fails', hresult: 1 }, 'activate result failed'], // success code, no interface
  [{ activation: 'no-interface' }, 'activate result failed'],
  [{ activation: 'not-audio-client' }, 'activate result failed'],
  [{ initialize: E_FAIL }, 'Initialize failed', ['IAudioClient::Initialize', 'IAudioClient::Release', 'CloseHandle']],
  [{ getService: E_FAIL }, 'GetService failed', ['IAudioClient::GetService', 'IAudioClient::Release', 'CloseHandle', 'CloseHandle']],
  [
    { start: E_FAIL },
    'Start failed',
    ['IAudioClient::Start', 'IAudioCaptureClient::Release', 'IAudioClient::Release', 'CloseHandle', 'CloseHandle'],
  ],
];

test('each refused start throws its message and leaves nothing held', async () => {
  for (const [behaviour, message, tail] of REFUSALS) {
    freshEngine();
    sim.configure(behaviour);
    assert.throws(() => addon.startCapture(1), (error) => assertPlainError(error, message), JSON.stringify(behaviour));
    if (tail) {
      // Released once each, the capture client before the audio client; the events closed.
      await settledLive(allZero);
      const js = jsOps();
      assert.deepEqual(js.slice(js.indexOf(tail[0])), journaled(tail), message);
    }
    if (behaviour.activation === 'refuse') {
      assert.ok(!ops().includes('WaitForSingleObject'), 'a refused begin is not waited for');
      assert.ok(!ops().includes('IActivateAudioInterfaceAsyncOperation::Release'));
    }
    await assertIdleAndRestartable();
  }
});

test('SetEventHandle failing does not stop the start; S_FALSE counts as success', () => {
  for (const behaviour of [{ setEventHandle: E_FAIL }, { initialize: 1, start: 1 }]) {
    freshEngine();
    sim.configure(behaviour);
    assert.deepEqual(addon.startCapture(1), { sampleRate: 48000, channels: 2, bits: 16 });
    addon.stopCapture();
    assert.deepEqual(sim.live(), allZero);
  }
});

test('a completion that never comes: "activate result failed" after the 3 s wait', async () => {
  freshEngine();
  sim.configure({ activation: 'never' });
  const started = Date.now();
  assert.throws(() => addon.startCapture(1), (error) => assertPlainError(error, 'activate result failed'));
  const elapsed = Date.now() - started;
  assert.ok(elapsed >= 2900 && elapsed < 8000, `waited ${elapsed} ms`);
  assert.ok(ops().includes('IActivateAudioInterfaceAsyncOperation::Release'));
  // Only the handler's event is left, kept by the engine's pending completion until reset.
  assert.deepEqual(sim.live(), counts({ ...allZero, events: 1 }));
  sim.reset();
  await assertIdleAndRestartable();
});

test('a completion after the wait is released and never reaches a later capture', async () => {
  freshEngine();
  sim.configure({ activation: 'late', lateMs: 3300 });
  const started = Date.now();
  assert.throws(() => addon.startCapture(1), (error) => assertPlainError(error, 'activate result failed'));
  assert.ok(Date.now() - started < 3300, 'the call does not wait for the late completion');

  // A new capture starts while the old completion is still on its way.
  sim.configure({ activation: 'complete' });
  addon.startCapture(2);
  await until(() => ops().includes('ActivateCompleted') && ops().filter((op) => op === 'ActivateCompleted').length === 2, 'the late completion');
  const oneCapture = counts({ events: 1, audioClients: 1, captureClients: 1, operations: 0, threads: 1 });
  await until(() => JSON.stringify(sim.live()) === JSON.stringify(oneCapture), 'the late handler to go');
  sim.pushPackets([{ data: new Int16Array([5, 6]) }]);
  await sim.drained();
  assert.deepEqual([...samplesOf(addon.readSamples())], [5, 6]);
  addon.stopCapture();
  assert.deepEqual(sim.live(), allZero);
});

// Threads and events are the engine's own, and can be made to fail, only where platform calls
// reach it.
test('a capture thread that cannot be created undoes the start, whatever the failure', withPlatformCalls, async () => {
  for (const kind of ['system-error', 'bad-alloc']) {
    freshEngine();
    sim.failNext('thread:create', kind);
    assert.throws(() => addon.startCapture(1), (error) => assertPlainError(error, 'CreateThread failed'), kind);
    await settledLive(allZero);
    const js = jsOps();
    assert.deepEqual(js.slice(js.indexOf('thread:create')), [
      'thread:create',
      'IAudioClient::Stop',
      'IAudioCaptureClient::Release',
      'IAudioClient::Release',
      'CloseHandle',
      'CloseHandle',
    ], kind);
    await assertIdleAndRestartable();
  }
});

test('without a samples event the worker rests after each failed wait, and still stops at once', withPlatformCalls, async () => {
  freshEngine();
  sim.failNext('CreateEventA', 2); // the first is the handler's event, the second the samples event
  assert.deepEqual(addon.startCapture(1), { sampleRate: 48000, channels: 2, bits: 16 });
  await new Promise((resolve) => setTimeout(resolve, 600));
  const waits = ops(sim.journal().filter((entry) => entry.thread === 'capture')).filter((op) => op === 'WaitForSingleObject');
  // Retried at once, a failing wait repeats thousands of times in this while; resting, a few.
  assert.ok(waits.length >= 1 && waits.length <= 10, `${waits.length} waits in 600 ms`);
  const started = Date.now();
  addon.stopCapture();
  assert.ok(Date.now() - started < 150, `stop took ${Date.now() - started} ms`);
  assert.equal(addon.readSamples(), null);
  assert.deepEqual(sim.live(), allZero);
});

test('the codes the native modules give are the layer\'s, each fixed message with the code the layer gives it', () => {
  const { NATIVE_CODES, ALL_CODES } = require('../../lib/internal/errors.js');
  const unknown = [...sim.capture.codes, ...sim.sessions.codes].filter((code) => !ALL_CODES.has(code));
  assert.deepEqual(unknown, []);
  assert.ok(sim.capture.codes.includes('ERR_CAPTURE_LOST') && sim.sessions.codes.includes('ERR_NO_SOUND_SERVER'));
  const fixed = sim.capture.failures.filter((row) => row.message !== null).map((row) => [row.message, row.code]);
  assert.deepEqual(Object.fromEntries(fixed), NATIVE_CODES);
  assert.equal(fixed.length, Object.keys(NATIVE_CODES).length, 'one code for each message');
});
