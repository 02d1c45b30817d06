'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { sim, addon, freshEngine, countingFrames, samplesOf, ops, jsOps, journaled, counts, allZero, settledLive } = require('./helpers');

test('a start answers the format and makes its platform calls in order', async () => {
  freshEngine();
  const format = addon.startCapture(1234);
  assert.deepEqual(Object.keys(format), ['sampleRate', 'channels', 'bits']);
  assert.deepEqual(format, { sampleRate: 48000, channels: 2, bits: 16 });

  // The handler's event goes with the handler, which the engine lets go of just after its completion.
  const capturing = counts({ events: 1, audioClients: 1, captureClients: 1, operations: 0, threads: 1 });
  assert.deepEqual(await settledLive(capturing), capturing);

  assert.deepEqual(jsOps(), journaled([
    'CoInitializeEx',
    'CreateEventA',
    'CoCreateFreeThreadedMarshaler',
    'ActivateAudioInterfaceAsync',
    'WaitForSingleObject',
    'IActivateAudioInterfaceAsyncOperation::Release',
    'IAudioClient::Initialize',
    'CreateEventA',
    'IAudioClient::SetEventHandle',
    'IAudioClient::GetService',
    'IAudioClient::Start',
    'thread:create',
    'CloseHandle',
  ]));
  const engine = sim.journal().filter((entry) => entry.thread === 'engine').map((entry) => entry.op);
  assert.deepEqual(engine.slice(0, 2), ['ActivateCompleted', 'IActivateAudioInterfaceAsyncOperation::GetActivateResult']);

  const activation = sim.lastActivation();
  assert.equal(activation.devicePath, 'VAD\\Process_Loopback');
  assert.equal(activation.iid, '{1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}');
  assert.equal(activation.vt, 65);
  assert.deepEqual([...activation.params], [0x01, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0]);

  assert.deepEqual(sim.lastInitialize(), {
    shareMode: 0,
    streamFlags: 0x60000,
    bufferDuration: 2000000,
    periodicity: 0,
    sessionGuid: null,
    format: { wFormatTag: 1, nChannels: 2, nSamplesPerSec: 48000, nAvgBytesPerSec: 192000, nBlockAlign: 4, wBitsPerSample: 16, cbSize: 0 },
  });
  addon.stopCapture();
  assert.deepEqual(sim.live(), allZero);
});

test('the process id reaches the platform as a 32-bit value, untested', () => {
  for (const [pid, expected] of [[0, 0], [4294967295, 4294967295], [4294967296, 0], [-1, 4294967295], [1.9, 1], [NaN, 0]]) {
    freshEngine();
    addon.startCapture(pid);
    assert.equal(sim.lastActivation().params.readUInt32LE(4), expected, String(pid));
    addon.stopCapture();
  }
});

test('samples arrive in order and unchanged; several packets drain at one wake-up', async () => {
  freshEngine();
  addon.startCapture(1);
  assert.equal(addon.readSamples(), null);
  sim.pushPackets([
    { data: countingFrames(0, 480) },
    { data: countingFrames(960, 480) },
    { data: Buffer.from(countingFrames(1920, 3).buffer) },
  ]);
  await sim.drained();
  const waitsBefore = ops().filter((op) => op === 'WaitForSingleObject').length;
  const samples = samplesOf(addon.readSamples());
  assert.deepEqual(samples, countingFrames(0, 963));
  assert.equal(addon.readSamples(), null);
  if (sim.platformCallsJournaled) {
    // All three came out between two waits: one signalled wake-up. Later wakes by the wait's
    // time-out (a slow machine) take nothing.
    const capture = sim.journal().filter((entry) => entry.thread === 'capture').map((entry) => entry.op);
    const takenPerWake = [0];
    for (const op of capture) {
      if (op === 'WaitForSingleObject') takenPerWake.push(0);
      else if (op === 'IAudioCaptureClient::GetBuffer') takenPerWake[takenPerWake.length - 1]++;
    }
    assert.deepEqual(takenPerWake.filter((taken) => taken > 0), [3]);
    assert.ok(waitsBefore > 0);
  }
  addon.stopCapture();
});

test('silent packets become zeros; zero-frame packets are released and add nothing', async () => {
  freshEngine();
  addon.startCapture(1);
  sim.pushPackets([{ data: new Int16Array([1, 2]) }, { frames: 480, silent: true }, { frames: 0 }, { data: new Int16Array([3, 4]) }]);
  await sim.drained();
  const buffer = addon.readSamples();
  assert.equal(buffer.length, 4 + 1920 + 4);
  const samples = samplesOf(buffer);
  assert.deepEqual([...samples.slice(0, 2)], [1, 2]);
  assert.ok(samples.slice(2, 962).every((value) => value === 0));
  assert.deepEqual([...samples.slice(962)], [3, 4]);
  const capture = ops(sim.journal().filter((entry) => entry.thread === 'capture'));
  const releases = capture.filter((op) => op === 'IAudioCaptureClient::ReleaseBuffer').length;
  assert.equal(releases, 4, 'every packet handed out is released, the empty one too');
  addon.stopCapture();
});

test('without polling the newest two seconds are kept', async () => {
  freshEngine();
  addon.startCapture(1);
  // Exactly two seconds: all of it.
  for (let p = 0; p < 200; p++) sim.pushPackets([{ data: countingFrames(p * 960, 480) }]);
  await sim.drained();
  let samples = samplesOf(addon.readSamples());
  assert.equal(samples.length, 192000);
  assert.deepEqual(samples, countingFrames(0, 96000));
  // Two and a half seconds: the last two, oldest first.
  for (let p = 0; p < 250; p++) sim.pushPackets([{ data: countingFrames(p * 960, 480) }]);
  await sim.drained();
  const buffer = addon.readSamples();
  assert.equal(buffer.length, 384000);
  samples = samplesOf(buffer);
  assert.deepEqual(samples, countingFrames(50 * 960, 96000));
  addon.stopCapture();
});

test('start, stop, start: nothing of the first capture comes back', async () => {
  freshEngine();
  addon.startCapture(7);
  sim.pushPackets([{ data: new Int16Array([9, 9]) }]);
  await sim.drained();
  addon.stopCapture();
  assert.equal(addon.readSamples(), null);
  assert.deepEqual(sim.live(), allZero);

  addon.startCapture(7);
  assert.equal(addon.readSamples(), null);
  sim.pushPackets([{ data: new Int16Array([1, 1]) }]);
  await sim.drained();
  assert.deepEqual([...samplesOf(addon.readSamples())], [1, 1]);
  addon.stopCapture();
  const starts = ops().filter((op) => op === 'IAudioClient::Start').length;
  assert.equal(starts, 2);
  if (sim.platformCallsJournaled) assert.equal(ops().filter((op) => op === 'thread:create').length, 2);
});

test('stopCapture wakes the waiting worker at once instead of waiting out its time-out', async () => {
  freshEngine();
  addon.startCapture(1);
  await sim.drained(); // the worker is in a fresh 200 ms wait
  const started = process.hrtime.bigint();
  addon.stopCapture();
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.ok(elapsedMs < 100, `stop took ${elapsedMs} ms`);
  assert.deepEqual(sim.live(), allZero);
  // The stop's own calls, in order; the woken worker's last wait may be journaled among them.
  const tail = journaled(['SetEvent', 'thread:join', 'IAudioClient::Stop', 'IAudioCaptureClient::Release', 'IAudioClient::Release', 'CloseHandle']);
  const stopping = ops(sim.journal().filter((entry) => entry.thread !== 'capture'));
  assert.deepEqual(stopping.slice(-tail.length), tail);
});

test('samples still unread at the stop are discarded', async () => {
  freshEngine();
  addon.startCapture(1);
  sim.pushPackets([{ data: countingFrames(0, 480) }]);
  await sim.drained();
  addon.stopCapture();
  addon.startCapture(1);
  assert.equal(addon.readSamples(), null);
  addon.stopCapture();
});

test('capture-client failures are absorbed: the next signalled wake-up tries again', async () => {
  for (const op of ['GetNextPacketSize', 'GetBuffer']) {
    freshEngine();
    addon.startCapture(1);
    await sim.drained();
    sim.failNext(op, 0x88890001 | 0);
    sim.pushPackets([{ data: new Int16Array([1, 2]) }]);
    // The worker gives up on this wake-up and goes back to its wait; a loaded machine may read
    // the journal only after that wait's 200 ms, and a timed-out wait of the four functions reads
    // nothing either.
    const failed = `IAudioCaptureClient::${op}`;
    const calls = await captureCallsAfter(failed);
    assert.ok(calls.every((call) => call === 'WaitForSingleObject'), `${op}: ${calls.join(', ')} after the failure`);
    assert.ok(calls.length >= journaled(['WaitForSingleObject']).length, `${op}: back to its wait`);
    assert.equal(addon.readSamples(), null);
    sim.signal();
    await sim.drained();
    assert.deepEqual([...samplesOf(addon.readSamples())], [1, 2]);
    addon.stopCapture();
  }
});

// The worker's calls in the 50 ms after its first call of op.
async function captureCallsAfter(op) {
  const captureOps = () => ops(sim.journal().filter((entry) => entry.thread === 'capture'));
  while (!captureOps().includes(op)) await new Promise((resolve) => setTimeout(resolve, 1));
  await new Promise((resolve) => setTimeout(resolve, 50));
  const calls = captureOps();
  return calls.slice(calls.indexOf(op) + 1);
}

test('the clock delivers a tone while the stream runs', async () => {
  freshEngine();
  sim.configure({ clock: { periodMs: 10, toneHz: 1000 } });
  addon.startCapture(1);
  let samples = new Int16Array(0);
  while (samples.length < 48000 * 2 * 0.2) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    const chunk = samplesOf(addon.readSamples());
    const joined = new Int16Array(samples.length + chunk.length);
    joined.set(samples);
    joined.set(chunk, samples.length);
    samples = joined;
  }
  addon.stopCapture();
  // Left equals right, and the sign changes 2 x 1000 times a second.
  let crossings = 0;
  for (let i = 2; i < samples.length; i += 2) {
    assert.equal(samples[i], samples[i + 1]);
    if ((samples[i - 2] < 0) !== (samples[i] < 0)) crossings++;
  }
  const seconds = samples.length / 2 / 48000;
  assert.ok(Math.abs(crossings / seconds - 2000) < 100, `${crossings} crossings in ${seconds} s`);
  assert.deepEqual(sim.live(), allZero);
});
