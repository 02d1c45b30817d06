'use strict';
// The capture streams on the simulated engine: createCaptureStream, which starts the module's
// one capture on this thread, and openCaptureStream, whose capture object starts on its own.
const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { spawn } = require('node:child_process');
const { setTimeout: sleep } = require('node:timers/promises');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { sim, addon: native, E_FAIL, freshEngine, countingFrames, ops, allZero, settledLive } = require('./helpers');

const captureModule = sim.capture;

const root = path.join(__dirname, '..', '..');
const { createCaptureStream, openCaptureStream } = require(path.join(root, 'lib', 'stream.js'));

// The capture is of this very process: the layer refuses a pid that names no process.
const PID = process.pid;
const FORMAT = { sampleRate: 48000, channels: 2, bits: 16, sampleFormat: 's16' };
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

// A capture object keeps its timeline: while no packet comes it hands out silence. What it
// gives is the pushed data, in one piece, with nothing but silence around it.
function assertDataInSilence(received, data) {
  const at = received.indexOf(data);
  assert.ok(at >= 0, `the ${data.length} bytes pushed are in the ${received.length} received`);
  const rest = Buffer.concat([received.subarray(0, at), received.subarray(at + data.length)]);
  assert.ok(rest.every((byte) => byte === 0), 'the rest is silence');
}

// Reads until the pushed data has come, and checks it came alone; the stream stays open.
async function receive(stream, data) {
  const chunks = [];
  await new Promise((resolve, reject) => {
    const onData = (chunk) => {
      chunks.push(chunk);
      if (!Buffer.concat(chunks).includes(data)) return;
      stream.off('data', onData);
      stream.off('error', reject);
      stream.pause();
      resolve();
    };
    stream.on('data', onData);
    stream.once('error', reject);
  });
  assertDataInSilence(Buffer.concat(chunks), data);
}

async function waitFor(condition) {
  const deadline = Date.now() + 10_000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${condition}`);
    await sleep(5);
  }
}

// Both ways to start, as one promise of a running stream that rejects with the start's error.
const STARTS = [
  ['createCaptureStream', async (pid, options = {}) => {
    const stream = createCaptureStream(pid, { native, ...options });
    open.push(stream);
    if (stream.format === null) throw (await once(stream, 'error'))[0];
    return stream;
  }],
  ['openCaptureStream', async (pid, options = {}) => {
    const stream = await openCaptureStream(pid, { native: captureModule, ...options });
    open.push(stream);
    return stream;
  }],
];

// A pid that no process can have on this system.
const NO_PROCESS = Number(fs.readFileSync('/proc/sys/kernel/pid_max', 'utf8')) + 1;

function exitedChild() {
  const child = spawn(process.execPath, ['-e', ''], { stdio: 'ignore' });
  return new Promise((resolve) => child.once('exit', () => resolve(child.pid)));
}

// A child that has ended and that its parent, a shell that execs into sleep, never reaps.
async function zombieChild() {
  const parent = spawn('sh', ['-c', 'sh -c "exit 0" & echo $!; exec sleep 30'], { stdio: ['ignore', 'pipe', 'ignore'] });
  open.push({ destroy: () => parent.kill() });
  const [line] = await once(parent.stdout, 'data');
  const pid = Number(String(line).trim());
  while (!/\) [ZX] /.test(fs.readFileSync(`/proc/${pid}/stat`, 'latin1'))) await sleep(5);
  return pid;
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
    const stream = capture({ intervalMs: 1000 }); // no poll happens before stop()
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

describe('one capture at a time', () => {
  for (const [name, start] of STARTS) {
    it(`${name}: a stream ended by stop() does not end the capture that a later stream started`, async () => {
      freshEngine();
      const first = await start(PID);
      first.stop();
      const second = capture({ intervalMs: 2 });
      assert.deepEqual(second.format, FORMAT);
      first.resume();
      await once(first, 'close');
      await sleep(100); // time for a worker that started the first to end

      const data = packet(48);
      await push(data);
      const [chunk] = await once(second, 'data');
      assert.deepEqual(chunk, data);
    });
  }

  it('openCaptureStream: a second stream of the same target and mode is ERR_ALREADY_CAPTURING; of another mode it runs', async () => {
    freshEngine();
    const first = await openCaptureStream(PID, { native: captureModule });
    open.push(first);
    await assert.rejects(openCaptureStream(PID, { native: captureModule }), { code: 'ERR_ALREADY_CAPTURING' });
    const other = await openCaptureStream(PID, { native: captureModule, mode: 'exclude' });
    open.push(other);
    first.destroy();
    await once(first, 'close');
    const again = await openCaptureStream(PID, { native: captureModule });
    open.push(again);
    assert.deepEqual(again.format, FORMAT);
  });

  it('can start again once the previous stream is destroyed', async () => {
    freshEngine();
    capture().destroy();
    const again = capture();
    assert.deepEqual(again.format, FORMAT);
  });
});

describe('the start: errors with codes', () => {
  // The four functions' message; the capture object's failed call and its result.
  const refusals = [
    [{ activation: 'refuse' }, 'ActivateAudioInterfaceAsync failed', 'ERR_ACTIVATION_REFUSED', 'ActivateAudioInterfaceAsync'],
    [{ activation: 'activation-fails' }, 'activate result failed', 'ERR_ACTIVATION_FAILED', 'ActivateAudioInterfaceAsync'],
    [{ activation: 'query-fails' }, 'activate result failed', 'ERR_ACTIVATION_FAILED', 'IActivateAudioInterfaceAsyncOperation::GetActivateResult'],
    [{ activation: 'not-audio-client' }, 'activate result failed', 'ERR_ACTIVATION_FAILED', 'IUnknown::QueryInterface', 0x80004002],
    [{ initialize: E_FAIL }, 'Initialize failed', 'ERR_INITIALIZE_FAILED', 'IAudioClient::Initialize'],
    [{ getService: E_FAIL }, 'GetService failed', 'ERR_GET_SERVICE_FAILED', 'IAudioClient::GetService'],
    [{ start: E_FAIL }, 'Start failed', 'ERR_START_FAILED', 'IAudioClient::Start'],
  ];
  for (const [name, start] of STARTS) {
    it(`${name}: a refused start has its code, says what failed, and leaves nothing held`, async () => {
      for (const [config, message, code, step, hresult = E_FAIL >>> 0] of refusals) {
        freshEngine();
        sim.configure(config);
        const expected = name === 'createCaptureStream'
          ? { name: 'CaptureError', message, code }
          : { name: 'CaptureError', code, step, hresult, message: `${step} failed (0x${hresult.toString(16).toUpperCase().padStart(8, '0')})` };
        await assert.rejects(start(PID), expected, message);
        // The start's thread ends a moment after it has told the failure.
        assert.deepEqual(await settledLive(allZero), allZero);
      }
    });

    it(`${name}: "already capturing" is ERR_ALREADY_CAPTURING, and the first capture goes on`, async () => {
      freshEngine();
      const first = await start(PID, { intervalMs: 2 });
      // The capture objects' message names the process and the mode; the four functions' is theirs.
      const message = name === 'openCaptureStream' ? `already capturing process ${PID} in the include mode` : 'already capturing';
      await assert.rejects(start(PID), { message, code: 'ERR_ALREADY_CAPTURING' });
      const data = packet(48);
      await push(data);
      await receive(first, data);
    });

    it(`${name}: refuses a pid that is not a whole number from 1 to 4294967295, before the engine`, async () => {
      for (const pid of [1.9, 0, -1, 4294967296, Number.NaN, Infinity, '1234', 1234n, null, undefined]) {
        freshEngine();
        await assert.rejects(async () => start(pid), { name: 'RangeError', code: 'ERR_INVALID_PID' }, String(pid));
        assert.deepEqual(ops(), [], String(pid));
      }
    });

    it(`${name}: refuses a pid that names no process with ERR_NO_SUCH_PROCESS, before the engine`, async () => {
      // A thread's id answers signal 0 and has its /proc entry, as a process would.
      const threadId = fs.readdirSync('/proc/self/task').map(Number).find((tid) => tid !== process.pid);
      const pids = [['beyond the largest pid', NO_PROCESS], ['of an ended child', await exitedChild()], ['of a zombie', await zombieChild()],
        ['of a thread of this process', threadId]];
      for (const [label, pid] of pids) {
        freshEngine();
        await assert.rejects(start(pid), { name: 'CaptureError', code: 'ERR_NO_SUCH_PROCESS', message: `no process has id ${pid}` }, label);
        assert.deepEqual(ops(), [], label);
      }
    });

    it(`${name}: refuses options it cannot use, before the engine`, async () => {
      const invalid = [
        { intervalMs: 0 }, { intervalMs: -5 }, { intervalMs: Number.NaN }, { intervalMs: Infinity }, { intervalMs: '20' },
        { highWaterMark: -1 }, { signal: 'abort' }, { endOnTargetExit: 'no' }, { native: { startCapture() {} } },
        { seconds: 0 }, { seconds: -1 }, { mode: 'everything' }, { sampleRate: 7999 }, { sampleRate: 192001 },
        { sampleRate: 44100.5 }, { channels: 3 }, { sampleFormat: 's24' }, { sampleRate: '16000' }, { unknown: true },
      ];
      for (const options of invalid) {
        freshEngine();
        await assert.rejects(async () => start(PID, options), { name: 'RangeError', code: 'ERR_INVALID_OPTION' }, JSON.stringify(options));
        assert.deepEqual(ops(), []);
      }
    });
  }
});

describe('openCaptureStream: a start that does not block', () => {
  const native = captureModule;
  // The 10 ms timer's ticks during `body`, and the longest time between two.
  async function ticksDuring(body) {
    const times = [];
    const timer = setInterval(() => times.push(Date.now()), 10);
    const started = Date.now();
    try {
      return { result: await body(), ticks: times.length, longestGapMs: Math.max(...[started, ...times].map((t, i, all) => (all[i + 1] ?? Date.now()) - t)) };
    } finally {
      clearInterval(timer);
    }
  }

  it('keeps timers firing through the 3000 ms activation wait, then rejects with ERR_ACTIVATION_TIMEOUT', async () => {
    freshEngine();
    sim.configure({ activation: 'never' });
    const { result: error, ticks, longestGapMs } = await ticksDuring(() => openCaptureStream(PID, { native }).catch((e) => e));
    assert.equal(error.code, 'ERR_ACTIVATION_TIMEOUT');
    assert.equal(error.step, 'ActivateCompleted');
    assert.equal(error.message, 'the activation did not complete within 3000 ms');
    // A blocked loop would show one gap of 3 s; 300 ticks are due.
    assert.ok(longestGapMs < 1500, `the event loop stalled for ${longestGapMs} ms`);
    assert.ok(ticks >= 50, `${ticks} ticks`);
    sim.reset();
    assertNothingHeld();
  });

  it('keeps timers firing through a slow activation, then delivers the capture', async () => {
    freshEngine();
    sim.configure({ activation: 'late', lateMs: 1000 });
    const { result: stream, longestGapMs } = await ticksDuring(() => openCaptureStream(PID, { native, intervalMs: 2 }));
    open.push(stream);
    assert.ok(longestGapMs < 700, `the event loop stalled for ${longestGapMs} ms`);
    assert.deepEqual(stream.format, FORMAT);
    const data = packet(480);
    await push(data);
    await receive(stream, data);
    stream.destroy();
    await once(stream, 'close');
    // The thread that started it is the one joined by the stop; the capture was stopped once.
    assertNothingHeld();
    assert.equal(ops().filter((op) => op === 'IAudioClient::Stop').length, 1);
  });

  it('an abort during the start rejects at once, holds nothing, and the same target starts again at once', async () => {
    freshEngine();
    sim.configure({ activation: 'late', lateMs: 600 });
    const controller = new AbortController();
    const opening = openCaptureStream(PID, { native, signal: controller.signal });
    await waitFor(() => ops().includes('ActivateAudioInterfaceAsync')); // the capture's thread waits
    const aborted = Date.now();
    controller.abort();
    await assert.rejects(opening, { name: 'AbortError', code: 'ABORT_ERR' });
    assert.ok(Date.now() - aborted < 300, 'the rejection does not wait for the start');
    // Still before the engine's answer: a new start of the same target.
    sim.configure({ activation: 'complete' });
    const again = await openCaptureStream(PID, { native });
    open.push(again);
    assert.deepEqual(again.format, FORMAT);
    assert.ok(Date.now() - aborted < 500, 'the new start did not wait for the first one');
    again.destroy();
    await once(again, 'close');
    // The late answer's client is given back by the engine's own hold, not by the capture.
    await waitFor(() => ops().includes('ActivateCompleted'));
    assert.deepEqual(await settledLive(allZero), allZero);
    assert.equal(ops().filter((op) => op === 'IAudioClient::Start').length, 1, 'only the second start ran');
  });

  it('a signal aborted before the call starts nothing', async () => {
    freshEngine();
    await assert.rejects(openCaptureStream(PID, { native, signal: AbortSignal.abort() }), { code: 'ABORT_ERR' });
    assert.deepEqual(ops(), []);
  });

  it('a module of the four functions (a stand-in) is started on this thread', async () => {
    freshEngine();
    const { addon } = sim;
    const standIn = { startCapture: (pid) => addon.startCapture(pid), readSamples: () => addon.readSamples(), stopCapture: () => addon.stopCapture() };
    const stream = await openCaptureStream(PID, { native: standIn, intervalMs: 2 });
    open.push(stream);
    const data = packet(48);
    await push(data);
    assert.deepEqual((await once(stream, 'data'))[0], data);
    assert.ok(sim.journal().filter((e) => e.op === 'ActivateAudioInterfaceAsync').every((e) => e.thread === 'js'));
  });
});

describe('the end of the recorded process', () => {
  function sleeper() {
    const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 30000)'], { stdio: 'ignore' });
    open.push({ destroy: () => child.kill('SIGKILL') });
    return child;
  }

  for (const [name, start] of STARTS) {
    it(`${name}: 'targetexit' within a second, then what was buffered, then 'end'`, async () => {
      freshEngine();
      const child = sleeper();
      const stream = await start(child.pid, { intervalMs: 1000 }); // no poll before the end
      const data = packet(480);
      await push(data);
      const events = [];
      stream.on('targetexit', (pid) => events.push(['targetexit', pid]));
      const received = readAll(stream);
      child.kill('SIGKILL');
      await once(child, 'exit');
      const exited = Date.now();
      if (name === 'createCaptureStream') assert.deepEqual(await received, data);
      else assertDataInSilence(await received, data);
      const noticedMs = Date.now() - exited;
      assert.deepEqual(events, [['targetexit', child.pid]]);
      assert.equal(stream.targetExited, true);
      assert.ok(noticedMs < 1500, `ended ${noticedMs} ms after the process`);
      assertNothingHeld();
    });
  }

  // Its parent, a shell that execs into sleep, never reaps it: it stays in the process table.
  it("a process that ends unreaped: 'targetexit' within a second too", async () => {
    freshEngine();
    const parent = spawn('sh', ['-c', 'sleep 30 & echo $!; exec sleep 60'], { stdio: ['ignore', 'pipe', 'ignore'] });
    open.push({ destroy: () => parent.kill() });
    const pid = Number(String((await once(parent.stdout, 'data'))[0]).trim());
    const stream = await openCaptureStream(pid, { native: captureModule, intervalMs: 20 });
    open.push(stream);
    const exited = new Promise((resolve) => stream.once('targetexit', resolve));
    process.kill(pid, 'SIGKILL');
    const killed = Date.now();
    assert.equal(await exited, pid);
    assert.match(fs.readFileSync(`/proc/${pid}/stat`, 'latin1'), /\) Z /);
    assert.ok(Date.now() - killed < 1500, `ended ${Date.now() - killed} ms after the process`);
  });

  it('endOnTargetExit: false keeps the capture open after the process has ended', async () => {
    freshEngine();
    const child = sleeper();
    const stream = await openCaptureStream(child.pid, { native: captureModule, intervalMs: 2, endOnTargetExit: false });
    open.push(stream);
    child.kill('SIGKILL');
    await once(child, 'exit');
    await sleep(700);
    assert.equal(stream.targetExited, false);
    const data = packet(48);
    await push(data);
    await receive(stream, data);
  });
});

describe('createCaptureStream: default module', () => {
  // On Linux the package module runs on the PulseAudio engine, unless it was built without libpulse.
  const onPulseEngine = fs.existsSync(path.join(root, 'build', 'Release', 'libvrin_pulse_backend.so'));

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
        assert.equal(error.code, 'ERR_ACTIVATION_FAILED');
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
