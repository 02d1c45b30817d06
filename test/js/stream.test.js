'use strict';
// createCaptureStream on the simulated engine.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { setTimeout: sleep } = require('node:timers/promises');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { sim, addon: native, E_FAIL, freshEngine, countingFrames, ops, allZero } = require('./helpers');

const root = path.join(__dirname, '..', '..');
const { createCaptureStream } = require(path.join(root, 'lib', 'stream.js'));

const PID = 4242;
const FORMAT = { sampleRate: 48000, channels: 2, bits: 16 };
const open = [];

function capture(options = {}) {
  const stream = createCaptureStream(PID, { native, ...options });
  open.push(stream);
  return stream;
}

function packet(frames, first = 1) {
  return Buffer.from(countingFrames(first, frames).buffer);
}

async function push(...buffers) {
  sim.pushPackets(buffers.map((data) => ({ data })));
  await sim.drained();
}

async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
}

function assertNothingHeld() {
  assert.deepEqual(sim.live(), allZero);
}

afterEach(() => {
  for (const stream of open.splice(0)) stream.destroy();
  freshEngine();
});

describe('createCaptureStream: data', () => {
  it('starts the capture at once and carries its format', () => {
    freshEngine();
    const stream = capture();
    assert.deepEqual(stream.format, FORMAT);
    assert.ok(ops().includes('IAudioClient::Start'));
  });

  it('hands out the pushed samples, in order, as Buffers', async () => {
    freshEngine();
    const stream = capture({ intervalMs: 5 });
    const first = packet(480, 1);
    const second = packet(96, 5000);
    await push(first);
    await push(second);
    const received = [];
    let bytes = 0;
    for await (const chunk of stream) {
      assert.ok(Buffer.isBuffer(chunk));
      received.push(chunk);
      bytes += chunk.length;
      if (bytes >= first.length + second.length) break;
    }
    assert.deepEqual(Buffer.concat(received), Buffer.concat([first, second]));
  });

  it('streams the engine clock continuously while it is read', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const stream = capture({ intervalMs: 10 });
    let bytes = 0;
    let chunks = 0;
    for await (const chunk of stream) {
      assert.equal(chunk.length % 4, 0);
      bytes += chunk.length;
      chunks += 1;
      if (bytes >= 48000 * 4 * 0.3) break; // 0.3 s of audio
    }
    assert.ok(chunks > 1, 'the stream polls repeatedly');
  });

  it('stops polling while the consumer is behind, and resumes when it reads', async () => {
    freshEngine();
    const stream = capture({ intervalMs: 2, highWaterMark: 1024 });
    stream.read(0); // ask for data without consuming it
    const first = packet(1000, 1); // 4000 bytes, over the high-water mark
    const second = packet(10, 9);
    await push(first);
    while (stream.readableLength === 0) await sleep(2);
    await push(second);
    await sleep(40); // many poll intervals
    assert.equal(stream.readableLength, first.length, 'nothing more is taken while the buffer is full');
    assert.deepEqual(stream.read(), first);
    const [next] = await once(stream, 'data');
    assert.deepEqual(next, second);
  });
});

describe('createCaptureStream: ending the capture', () => {
  it('ends the capture on destroy()', async () => {
    freshEngine();
    const stream = capture();
    stream.destroy();
    await once(stream, 'close');
    assert.ok(ops().includes('IAudioClient::Stop'));
    assertNothingHeld();
    assert.equal(native.readSamples(), null);
  });

  it('ends the capture when a for await loop leaves early', async () => {
    freshEngine();
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    const stream = capture({ intervalMs: 10 });
    for await (const chunk of stream) {
      assert.ok(chunk.length > 0);
      break;
    }
    assertNothingHeld();
  });

  it('stop() hands out what is still buffered, then ends the stream and the capture', async () => {
    freshEngine();
    const stream = capture({ intervalMs: 60_000 }); // no poll happens before stop()
    const data = packet(480);
    await push(data);
    stream.stop();
    assertNothingHeld();
    assert.deepEqual(await readAll(stream), data);
  });

  it('ends the capture when the AbortSignal fires', async () => {
    freshEngine();
    const controller = new AbortController();
    const stream = capture({ signal: controller.signal });
    controller.abort();
    const [error] = await once(stream, 'error');
    assert.equal(error.name, 'AbortError');
    assertNothingHeld();
  });

  it('starts nothing with a signal already aborted', async () => {
    freshEngine();
    const stream = capture({ signal: AbortSignal.abort() });
    const [error] = await once(stream, 'error');
    assert.equal(error.name, 'AbortError');
    assert.equal(stream.format, null);
    assert.ok(!ops().includes('ActivateAudioInterfaceAsync'));
  });
});

describe('createCaptureStream: one capture at a time', () => {
  it('fails a second stream with "already capturing" and leaves the first running', async () => {
    freshEngine();
    const first = capture({ intervalMs: 2 });
    const second = capture();
    const [error] = await once(second, 'error');
    assert.equal(error.message, 'already capturing');
    assert.equal(second.format, null);

    const data = packet(48);
    await push(data);
    const [chunk] = await once(first, 'data');
    assert.deepEqual(chunk, data);
  });

  it('a stream ended by stop() does not end the capture that a later stream started', async () => {
    freshEngine();
    const first = capture();
    first.stop();
    const second = capture({ intervalMs: 2 });
    assert.deepEqual(second.format, FORMAT);
    first.resume();
    await once(first, 'close');

    const data = packet(48);
    await push(data);
    const [chunk] = await once(second, 'data');
    assert.deepEqual(chunk, data);
  });

  it('can start again once the previous stream is destroyed', async () => {
    freshEngine();
    capture().destroy();
    const again = capture();
    assert.deepEqual(again.format, FORMAT);
  });
});

describe('createCaptureStream: errors', () => {
  const startFailures = [
    [{ activation: 'refuse' }, 'ActivateAudioInterfaceAsync failed'],
    [{ activation: 'activation-fails' }, 'activate result failed'],
    [{ initialize: E_FAIL }, 'Initialize failed'],
    [{ getService: E_FAIL }, 'GetService failed'],
    [{ start: E_FAIL }, 'Start failed'],
  ];
  for (const [config, message] of startFailures) {
    it(`emits "${message}" when the start fails (${JSON.stringify(config)})`, async () => {
      freshEngine();
      sim.configure(config);
      const stream = capture();
      assert.equal(stream.format, null);
      await assert.rejects(readAll(stream), { message });
      assertNothingHeld();
    });
  }

  it('emits "pid required" for a pid that is not a number', async () => {
    freshEngine();
    const stream = createCaptureStream('1234', { native });
    const [error] = await once(stream, 'error');
    assert.equal(error.message, 'pid required');
  });

  for (const intervalMs of [0, -5, Number.NaN, Infinity, '20']) {
    it(`refuses intervalMs ${String(intervalMs)} before starting anything`, () => {
      freshEngine();
      assert.throws(() => createCaptureStream(PID, { native, intervalMs }), RangeError);
      assert.deepEqual(ops(), []);
    });
  }
});

describe('createCaptureStream: default module', () => {
  // On Linux the package module runs on the PulseAudio engine, unless it was built without libpulse.
  const onPulseEngine = fs.existsSync(path.join(root, 'build', 'Release', 'libvrin_pulse_engine.so'));

  it('uses the package module when none is given (PulseAudio engine)',
    { skip: !onPulseEngine && 'the package module runs on the simulated engine' }, async () => {
      freshEngine();
      // Pointed at no server, the package module's start fails where the simulator's would not.
      const saved = process.env.PULSE_SERVER;
      process.env.PULSE_SERVER = `unix:${path.join(os.tmpdir(), 'vrin-no-server', 'native')}`;
      try {
        const stream = createCaptureStream(PID);
        open.push(stream);
        const [error] = await once(stream, 'error');
        assert.equal(error.message, 'activate result failed');
        assert.equal(stream.format, null);
        assert.deepEqual(ops(), [], 'the simulator was not asked');
      } finally {
        if (saved === undefined) delete process.env.PULSE_SERVER;
        else process.env.PULSE_SERVER = saved;
      }
    });

  it('uses the package module when none is given', { skip: onPulseEngine && 'see the test above' }, async () => {
    freshEngine();
    const stream = createCaptureStream(PID);
    open.push(stream);
    const packageModule = require(root);
    assert.throws(() => packageModule.startCapture(PID), { message: 'already capturing' });
    assert.doesNotThrow(() => native.startCapture(PID), 'the simulator module stays idle');
    native.stopCapture();
    stream.destroy();
    await once(stream, 'close');
    assert.equal(packageModule.readSamples(), null);
  });
});
