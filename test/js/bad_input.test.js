'use strict';
// Every kind of JavaScript value for each function's argument: a clear answer, never a crash.
const test = require('node:test');
const assert = require('node:assert/strict');
const { sim, addon, freshEngine, counts, allZero, settledLive, openWindow } = require('./helpers');

// A proxy whose every trap throws: reading it in any way would surface as an exception.
const hostileProxy = new Proxy({}, new Proxy({}, { get: () => () => { throw new Error('trap'); } }));

const NOT_NUMBERS = [
  ['undefined', undefined],
  ['null', null],
  ['true', true],
  ['numeric string', '1234'],
  ['empty string', ''],
  ['BigInt', 1234n],
  ['huge BigInt', 2n ** 70n],
  ['Symbol', Symbol('pid')],
  ['object with valueOf', { valueOf: () => 1234 }],
  ['Number object', Object(1234)],
  ['array', [1234]],
  ['function', () => 1234],
  ['proxy of a number holder', new Proxy({ value: 1234 }, {})],
  ['hostile proxy', hostileProxy],
];

test('startCapture refuses every non-number with "pid required" and touches nothing', () => {
  for (const [name, value] of NOT_NUMBERS) {
    freshEngine();
    assert.throws(() => addon.startCapture(value), { name: 'Error', message: 'pid required' }, name);
    assert.deepEqual(sim.journal(), [], name);
  }
  freshEngine();
  assert.throws(() => addon.startCapture(), { message: 'pid required' });
});

// The process id is napi_get_value_uint32 of the number: ToUint32, modulo 2^32.
const NUMBERS = [
  [0, 0],
  [1234, 1234],
  [1234.99, 1234],
  [-1, 4294967295],
  [-1.5, 4294967295],
  [-0, 0],
  [2 ** 32, 0],
  [2 ** 32 + 5, 5],
  [2 ** 53 + 2, 2],
  [Number.MAX_VALUE, 0],
  [Number.MIN_VALUE, 0],
  [NaN, 0],
  [Infinity, 0],
  [-Infinity, 0],
];

test('startCapture takes any number as the target process id modulo 2^32', () => {
  for (const [value, processId] of NUMBERS) {
    freshEngine();
    assert.deepEqual(addon.startCapture(value), { sampleRate: 48000, channels: 2, bits: 16 }, String(value));
    const { params } = sim.lastActivation();
    assert.equal(params.readUInt32LE(4), processId, `process id for ${value}`);
    addon.stopCapture();
    assert.deepEqual(sim.live(), allZero);
  }
});

test('while capturing, bad input still answers "already capturing" and leaves the capture running', async () => {
  freshEngine();
  addon.startCapture(1);
  for (const [name, value] of NOT_NUMBERS) {
    assert.throws(() => addon.startCapture(value), { message: 'already capturing' }, name);
  }
  const capturing = counts({ events: 1, audioClients: 1, captureClients: 1, operations: 0, threads: 1 });
  assert.deepEqual(await settledLive(capturing), capturing);
  addon.stopCapture();
  assert.deepEqual(sim.live(), allZero);
});

const MEGABYTE = 1 << 20;

// identifier of window h, whether it answers the window's process (else 0)
const IDENTIFIERS = [
  ['only colons', () => ':'.repeat(MEGABYTE), false],
  ['1 MB of digits', () => `w:${'9'.repeat(MEGABYTE)}:0`, false],
  ['1 MB of leading zeros', (h) => `w:${'0'.repeat(MEGABYTE)}${h}:0`, true],
  ['1 MB of spaces before the handle', (h) => `w:${' '.repeat(MEGABYTE)}${h}:0`, true],
  ['1 MB of text before the colon', (h) => `${'x'.repeat(MEGABYTE)}:${h}:0`, true],
  ['1 MB after the handle', (h) => `w:${h}:${'z'.repeat(MEGABYTE)}`, true],
  ['1 MB of NULs', () => '\u0000'.repeat(MEGABYTE), false],
  ['NUL ending the handle', (h) => `w:${h}\u00009:0`, true],
  ['NUL before the colon', (h) => `w\u0000:${h}:0`, true],
  ['lone high surrogate as the handle', () => 'w:\uD800:0', false],
  ['lone low surrogate before the handle', (h) => `\uDC00:${h}:0`, true],
  ['lone surrogate after the digits', (h) => `w:${h}\uDFFF:0`, true],
  ['full-width digits', (h) => `w:${[...h].map((d) => String.fromCharCode(0xff10 + Number(d))).join('')}:0`, false],
  ['non-breaking space before the digits', (h) => `w:\u00A0${h}:0`, false],
];

test('getProcessIdFromWindowId', async (t) => {
  const window = await openWindow();
  t.after(() => window.close());
  const fresh = () => {
    freshEngine();
    window.add();
  };

  await t.test('huge and odd identifiers get an answer', () => {
    for (const [name, identifier, answers] of IDENTIFIERS) {
      fresh();
      assert.equal(addon.getProcessIdFromWindowId(identifier(window.handle)), answers ? window.pid : 0, name);
    }
  });

  await t.test('answers 0 for every non-string, without coercing it', () => {
    fresh();
    const id = `w:${window.handle}:0`;
    const tricky = [
      ...NOT_NUMBERS.map(([, value]) => value),
      Number(window.handle),
      NaN,
      new String(id),
      { toString: () => id, valueOf: () => id },
      { [Symbol.toPrimitive]: () => id },
      new Proxy(new String(id), {}),
    ];
    for (const value of tricky) assert.equal(addon.getProcessIdFromWindowId(value), 0);
    assert.deepEqual(sim.journal(), []);
  });

  await t.test('survives being called with another receiver', () => {
    fresh();
    assert.equal(addon.getProcessIdFromWindowId.call(hostileProxy, `w:${window.handle}:0`), window.pid);
  });
});

test('readSamples and stopCapture ignore whatever they are given, idle or capturing', () => {
  const values = [...NOT_NUMBERS.map(([, value]) => value), NaN, -1, 2 ** 40];
  freshEngine();
  for (const value of values) {
    assert.equal(addon.readSamples(value), null);
    assert.equal(addon.stopCapture(value), undefined);
  }
  addon.startCapture(1);
  sim.pushPackets([{ data: new Int16Array([1, 2]) }]);
  return sim.drained().then(() => {
    assert.equal(addon.readSamples(hostileProxy).length, 4);
    assert.equal(addon.stopCapture(hostileProxy), undefined);
    assert.deepEqual(sim.live(), allZero);
  });
});

test('the functions survive being called as constructors or with another receiver', () => {
  freshEngine();
  assert.doesNotThrow(() => new addon.readSamples());
  assert.throws(() => new addon.startCapture('x'), { message: 'pid required' });
  assert.doesNotThrow(() => Reflect.apply(addon.stopCapture, Symbol('this'), []));
  assert.deepEqual(sim.live(), allZero);
});
