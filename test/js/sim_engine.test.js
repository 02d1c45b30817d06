'use strict';
// The simulated engine behaves as the platform's engine does in process loopback: the formats it
// takes, its clock, the packets' positions, a target that stops rendering, a lost device, and
// several streams at once. Streams other than the module's are opened with the control's probe.
const assert = require('node:assert');
const { setTimeout: sleep } = require('node:timers/promises');
const { afterEach, beforeEach, describe, test } = require('node:test');

const sim = require('../../sim');
const { countingFrames, freshEngine, samplesOf } = require('./helpers');

const { addon } = sim;
const E_FAIL = 0x80004005 | 0;
const E_INVALIDARG = 0x80070057 | 0;
const AUDCLNT_E_DEVICE_INVALIDATED = 0x88890004 | 0;
const AUDCLNT_E_UNSUPPORTED_FORMAT = 0x88890008 | 0;
const SILENT = 0x2;
const TIMESTAMP_ERROR = 0x4;
const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;
const TICKS_PER_MS = 10000; // positions are in 100 ns

// A consistent format; `fields` may break it.
function waveFormat({ tag = PCM, channels = 2, rate = 48000, bits = tag === FLOAT ? 32 : 16, ...fields } = {}) {
  const blockAlign = (channels * bits) / 8;
  return {
    wFormatTag: tag, nChannels: channels, nSamplesPerSec: rate, wBitsPerSample: bits,
    nBlockAlign: blockAlign, nAvgBytesPerSec: rate * blockAlign, cbSize: tag === EXTENSIBLE ? 22 : 0,
    ...fields,
  };
}

const S16_STEREO = waveFormat();
const F32_STEREO = waveFormat({ tag: EXTENSIBLE, bits: 32, subFormat: 'float' });

let probes = [];
function openProbe(options) {
  const probe = sim.openProbe({ pid: 100, ...options });
  probes.push(probe);
  return probe;
}

beforeEach(() => freshEngine());
afterEach(() => {
  for (const probe of probes) probe.close();
  probes = [];
  freshEngine();
});

function packetsOf(probe) {
  const { hresult, packets } = probe.read();
  assert.equal(hresult, 0);
  return packets;
}

// Differences between successive packets' positions, in 100 ns.
function steps(packets) {
  return packets.slice(1).map((packet, i) => packet.qpcPosition - packets[i].qpcPosition);
}

describe('Initialize takes the formats the platform takes', () => {
  const accepted = [
    ['16-bit PCM, 48 kHz stereo', S16_STEREO],
    ['IEEE float, 44.1 kHz mono', waveFormat({ tag: FLOAT, channels: 1, rate: 44100 })],
    ['extensible float, 96 kHz stereo', waveFormat({ tag: EXTENSIBLE, rate: 96000, bits: 32, subFormat: 'float' })],
    ['extensible PCM, 8 kHz mono', waveFormat({ tag: EXTENSIBLE, channels: 1, rate: 8000, subFormat: 'pcm' })],
    ['16-bit PCM at 192 kHz', waveFormat({ rate: 192000 })],
  ];
  for (const [name, format] of accepted) {
    test(`accepted: ${name}`, () => {
      const probe = openProbe({ format });
      assert.equal(probe.failure, null);
      const { format: seen } = sim.initializations().at(-1);
      assert.deepEqual(sim.captures().map((c) => c.format), [seen]);
      if (format.wFormatTag === EXTENSIBLE) {
        assert.equal(seen.wValidBitsPerSample, format.wBitsPerSample);
        assert.equal(seen.dwChannelMask, format.nChannels === 1 ? 0x4 : 0x3);
        assert.match(seen.subFormat, /^\{0000000[13]-0000-0010-8000-00AA00389B71\}$/);
      } else {
        assert.equal(seen.subFormat, undefined);
      }
    });
  }

  test('refused with AUDCLNT_E_UNSUPPORTED_FORMAT: anything else', () => {
    const refused = [
      ['24-bit PCM', waveFormat({ bits: 24 })],
      ['16-bit float', waveFormat({ tag: FLOAT, bits: 16 })],
      ['three channels', waveFormat({ channels: 3 })],
      ['7999 Hz', waveFormat({ rate: 7999 })],
      ['192001 Hz', waveFormat({ rate: 192001 })],
      ['a block align that does not fit', waveFormat({ nBlockAlign: 8 })],
      ['a byte rate that does not fit', waveFormat({ nAvgBytesPerSec: 1000 })],
      ['extensible with a short cbSize', waveFormat({ tag: EXTENSIBLE, subFormat: 'pcm', cbSize: 20 })],
      ['extensible with valid bits below the container', waveFormat({ tag: EXTENSIBLE, bits: 32, subFormat: 'float', wValidBitsPerSample: 24 })],
      ['extensible of another subtype', waveFormat({ tag: EXTENSIBLE, subFormat: '{00000002-0000-0010-8000-00AA00389B71}' })],
      ['extensible mono on the front left speaker', waveFormat({ tag: EXTENSIBLE, channels: 1, subFormat: 'pcm', dwChannelMask: 0x1 })],
      ['ADPCM', waveFormat({ tag: 2 })],
    ];
    for (const [name, format] of refused) {
      const probe = openProbe({ format });
      assert.deepEqual(probe.failure, { step: 'IAudioClient::Initialize', hresult: AUDCLNT_E_UNSUPPORTED_FORMAT }, name);
    }
    assert.equal(sim.initializations().length, refused.length);
    assert.deepEqual(sim.captures().map((c) => c.format), refused.map(() => null));
  });

  test('a configured failure wins over the format check; NOPERSIST is refused', () => {
    sim.configure({ initialize: E_FAIL });
    assert.deepEqual(openProbe({ format: waveFormat({ bits: 24 }) }).failure, { step: 'IAudioClient::Initialize', hresult: E_FAIL });
    sim.configure({ initialize: 0 });
    assert.deepEqual(openProbe({ streamFlags: 0x60000 | 0x80000 }).failure, { step: 'IAudioClient::Initialize', hresult: E_INVALIDARG });
  });
});

describe('the clock', () => {
  const formats = [
    ['s16 stereo at 48 kHz', S16_STEREO, 480, (data) => Array.from(new Int16Array(data.buffer, data.byteOffset, data.length / 2), (v) => v / 32767)],
    ['f32 mono at 44.1 kHz', waveFormat({ tag: FLOAT, channels: 1, rate: 44100 }), 441, (data) => Array.from(new Float32Array(data.buffer, data.byteOffset, data.length / 4))],
  ];
  for (const [name, format, framesPerPacket, decode] of formats) {
    test(`delivers its tone in the stream's format: ${name}`, async () => {
      sim.configure({ clock: { periodMs: 10, toneHz: 1000 } });
      const probe = openProbe({ format });
      await sleep(150);
      const packets = packetsOf(probe);
      assert.ok(packets.length >= 5, `${packets.length} packets`);
      const samples = [];
      for (const packet of packets) {
        assert.equal(packet.frames, framesPerPacket);
        assert.equal(packet.data.length, framesPerPacket * format.nBlockAlign);
        samples.push(...decode(packet.data));
      }
      const frames = samples.length / format.nChannels;
      const channel = (c) => samples.filter((_, i) => i % format.nChannels === c);
      assert.deepEqual(channel(format.nChannels - 1), channel(0));
      const left = channel(0);
      assert.ok(Math.abs(Math.max(...left) - 0.5) < 0.01, `peak ${Math.max(...left)}`);
      // A 1 kHz sine crosses zero twice per period.
      const crossings = left.slice(1).filter((v, i) => (left[i] < 0) !== (v < 0)).length;
      const expected = (2 * 1000 * frames) / format.nSamplesPerSec;
      assert.ok(Math.abs(crossings - expected) <= 2, `${crossings} zero crossings, ${expected} expected`);
    });
  }

  test('positions are the engine clock\'s time of each first frame, also across a pause', async () => {
    sim.configure({ clock: { periodMs: 10, playing: [[0, 100], [300, 400]] } });
    const before = sim.qpcNow();
    const probe = openProbe({});
    await sleep(550);
    const packets = packetsOf(probe);
    assert.equal(packets.length, 20);
    assert.ok(packets.every((p) => p.flags === 0 && p.devicePosition === 0 && p.frames === 480));
    // 10 ms a packet, and one jump over the 200 ms the target rendered nothing.
    const gaps = steps(packets).filter((step) => step !== 10 * TICKS_PER_MS);
    assert.deepEqual(gaps, [210 * TICKS_PER_MS]);
    assert.ok(packets[0].qpcPosition >= before && packets.at(-1).qpcPosition < sim.qpcNow());
  });

  test("whileIdle 'silent': silent-flagged packets at the normal rate while nothing plays", async () => {
    sim.configure({ clock: { periodMs: 10, playing: [[0, 50]], whileIdle: 'silent' } });
    const probe = openProbe({});
    await sleep(200);
    const packets = packetsOf(probe);
    assert.ok(packets.length >= 10);
    assert.deepEqual(packets.slice(0, 7).map((p) => p.flags), [0, 0, 0, 0, 0, SILENT, SILENT]);
    assert.deepEqual(packets.slice(5).map((p) => p.data), packets.slice(5).map(() => null));
    assert.ok(steps(packets).every((step) => step === 10 * TICKS_PER_MS));
  });

  test('a hidden window plays zeros, unflagged', async () => {
    sim.configure({ clock: { periodMs: 10, hidden: [[0, 30]] } });
    const probe = openProbe({});
    await sleep(100);
    const packets = packetsOf(probe);
    assert.ok(packets.length >= 5);
    const silentPackets = packets.map((p) => p.flags === 0 && p.data.every((byte) => byte === 0));
    assert.deepEqual(silentPackets.slice(0, 5), [true, true, true, false, false]);
  });

  test('a stall delivers nothing, then its whole backlog at once, each packet where it was captured', async () => {
    sim.configure({ clock: { periodMs: 10, stalls: [[45, 800]] } });
    const probe = openProbe({});
    await sleep(250);
    const early = packetsOf(probe);
    assert.equal(early.length, 4, 'only what was ready before the stall');
    await sleep(750);
    const late = packetsOf(probe);
    assert.ok(late.length >= 76, `${late.length} packets after the stall`);
    assert.ok(steps([...early, ...late]).every((step) => step === 10 * TICKS_PER_MS));
  });

  test('setTargetPlaying toggles a running stream; its positions jump over the pause', async () => {
    sim.configure({ clock: { periodMs: 10 } });
    const probe = openProbe({});
    const other = openProbe({ pid: 200 });
    await sleep(60);
    assert.equal(sim.setTargetPlaying(false, { pid: 100 }), 1);
    await sleep(30);
    const before = packetsOf(probe);
    await sleep(200);
    assert.ok(packetsOf(probe).length <= 1, 'nothing while the target is quiet');
    assert.ok(packetsOf(other).length >= 20, 'the other stream plays on');
    sim.setTargetPlaying(true, { pid: 100 });
    await sleep(60);
    const after = packetsOf(probe);
    assert.ok(after.length >= 3);
    assert.ok(after[0].qpcPosition - before.at(-1).qpcPosition >= 200 * TICKS_PER_MS);
  });
});

describe('pushed packets', () => {
  test('lie back to back, ending at the push, unless they carry a position of their own', () => {
    const probe = openProbe({});
    const before = sim.qpcNow();
    sim.pushPackets([480, 480, 240].map((frames) => ({ data: countingFrames(0, frames) })));
    const after = sim.qpcNow();
    const packets = packetsOf(probe);
    assert.deepEqual(steps(packets), [10 * TICKS_PER_MS, 10 * TICKS_PER_MS]);
    const end = packets[2].qpcPosition + 5 * TICKS_PER_MS;
    assert.ok(end >= before && end <= after, 'the last frame ends at the push');

    sim.pushPackets([
      { data: countingFrames(0, 48), qpc: 123456789012n },
      { data: countingFrames(0, 48), qpc: 5, timestampError: true },
      { frames: 48, silent: true, qpc: 7 },
    ]);
    assert.deepEqual(packetsOf(probe).map((p) => [p.qpcPosition, p.flags]),
      [[123456789012, 0], [5, TIMESTAMP_ERROR], [7, SILENT]]);
  });

  test('carry samples in the stream\'s format', () => {
    const floats = openProbe({ format: F32_STEREO });
    const samples = new Float32Array([0.25, -0.25, 1, -1]);
    sim.pushPackets([{ data: samples }]);
    const [packet] = packetsOf(floats);
    assert.equal(packet.frames, 2);
    assert.deepEqual(new Float32Array(packet.data.buffer, packet.data.byteOffset, 4), samples);
    assert.throws(() => sim.pushPackets([{ data: new Int16Array(4) }]), TypeError);
    assert.throws(() => sim.pushPackets([{ data: Buffer.alloc(12) }]), RangeError);

    const mono = openProbe({ pid: 200, format: waveFormat({ channels: 1 }) });
    sim.pushPackets([{ data: new Int16Array([1, 2, 3]) }], { pid: 200 });
    assert.deepEqual(packetsOf(mono).map((p) => p.frames), [3]);
    assert.throws(() => sim.pushPackets([{ data: new Float32Array(2) }]), TypeError);
  });
});

describe('several streams at once', () => {
  test('each has its own queue; a selector names one, none the newest', async () => {
    addon.startCapture(300);
    const included = openProbe({ pid: 100 });
    const excluded = openProbe({ pid: 100, mode: 'exclude' });
    assert.deepEqual(sim.captures().map(({ pid, mode, started }) => ({ pid, mode, started })), [
      { pid: 300, mode: 'include', started: true },
      { pid: 100, mode: 'include', started: true },
      { pid: 100, mode: 'exclude', started: true },
    ]);
    assert.deepEqual(sim.activations().map(({ pid, mode }) => [pid, mode]), [[300, 'include'], [100, 'include'], [100, 'exclude']]);

    sim.pushPackets([{ data: countingFrames(1, 10) }], { pid: 100, mode: 'include' });
    sim.pushPackets([{ data: countingFrames(2, 20) }]);
    sim.pushPackets([{ data: countingFrames(3, 30) }], { pid: 300 });
    assert.deepEqual(packetsOf(included).map((p) => p.frames), [10]);
    assert.deepEqual(packetsOf(excluded).map((p) => p.frames), [20]);
    await sim.drained({ pid: 300 });
    assert.deepEqual(samplesOf(addon.readSamples()), countingFrames(3, 30));
    assert.throws(() => sim.pushPackets([{ frames: 1, silent: true }], { pid: 999 }), /no capture client is live/);

    sim.failNext('GetNextPacketSize', E_FAIL, { mode: 'exclude' });
    sim.pushPackets([{ data: countingFrames(4, 5) }], { mode: 'include' });
    sim.pushPackets([{ data: countingFrames(5, 5) }], { mode: 'exclude' });
    assert.equal(included.read().hresult, 0);
    assert.equal(excluded.read().hresult, E_FAIL);
    assert.equal(excluded.read().packets.length, 1);

    addon.stopCapture();
    assert.deepEqual(sim.captures().map((c) => c.pid), [100, 100]);
    // reset() empties every queue and forgets the records, not the streams held.
    sim.pushPackets([{ data: countingFrames(6, 5) }], { mode: 'include' });
    sim.pushPackets([{ data: countingFrames(6, 5) }], { mode: 'exclude' });
    sim.reset();
    assert.deepEqual([included.read().packets, excluded.read().packets], [[], []]);
    assert.deepEqual([sim.activations(), sim.captures().length], [[], 2]);
  });

  test('each runs its own clock, in its own format', async () => {
    sim.configure({ clock: { periodMs: 10 } });
    const a = openProbe({});
    const b = openProbe({ pid: 200, format: waveFormat({ tag: FLOAT, channels: 1, rate: 16000 }) });
    await sleep(100);
    assert.ok(packetsOf(a).every((p) => p.frames === 480 && p.data.length === 1920));
    assert.ok(packetsOf(b).every((p) => p.frames === 160 && p.data.length === 640));
  });
});

describe('a lost device', () => {
  test('fails every packet call of the lost streams, once woken; new activations work again', () => {
    const lost = openProbe({});
    const kept = openProbe({ pid: 200 });
    assert.equal(sim.loseDevice({ selector: { pid: 100 } }), 1);
    assert.equal(lost.waitForSamples(1000), true, 'the samples event is set once');
    assert.equal(lost.read().hresult, AUDCLNT_E_DEVICE_INVALIDATED);
    sim.pushPackets([{ data: countingFrames(0, 4) }], { pid: 200 });
    assert.deepEqual(packetsOf(kept).map((p) => p.frames), [4]);

    assert.equal(sim.loseDevice({ hresult: E_FAIL }), 2);
    assert.equal(kept.read().hresult, E_FAIL);
    const again = openProbe({});
    sim.pushPackets([{ data: countingFrames(0, 4) }]);
    assert.deepEqual(packetsOf(again).map((p) => p.frames), [4]);
  });

  test('through the four functions: nothing more arrives until the capture is started again', async () => {
    addon.startCapture(100);
    sim.loseDevice();
    sim.pushPackets([{ data: countingFrames(0, 8) }]);
    await sleep(50);
    assert.equal(addon.readSamples(), null);
    addon.stopCapture();
    addon.startCapture(100);
    sim.pushPackets([{ data: countingFrames(0, 8) }]);
    await sim.drained();
    assert.deepEqual(samplesOf(addon.readSamples()), countingFrames(0, 8));
  });
});
