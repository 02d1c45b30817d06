'use strict';
// The simulated engine built as mmdevapi.dll behaves as the Linux build does (the shared cases
// of test/js/sim_engine.test.js), and answers the calls that only the platform's IAudioClient
// has as process loopback does.
const assert = require('node:assert');
const { afterEach, test } = require('node:test');

require('../js/sim_engine.test.js');

const sim = require('../../sim');

const E_NOTIMPL = 0x80004001 | 0;
const MEANINGLESS_BUFFER_SIZE = 0xcccccccc;

let probe = null;
afterEach(() => {
  probe?.close();
  probe = null;
  sim.reset();
});

test('GetMixFormat, IsFormatSupported, GetCurrentPadding and GetDevicePeriod are not implemented; GetBufferSize means nothing before the first packet', () => {
  probe = sim.openProbe({ pid: 100 });
  assert.deepEqual(probe.unsupportedCalls(), {
    GetMixFormat: E_NOTIMPL, IsFormatSupported: E_NOTIMPL, GetCurrentPadding: E_NOTIMPL, GetDevicePeriod: E_NOTIMPL,
    GetBufferSize: { hresult: 0, frames: MEANINGLESS_BUFFER_SIZE },
  });
  sim.pushPackets([{ frames: 480, silent: true }]);
  assert.equal(probe.read().packets.length, 1);
  assert.deepEqual(probe.unsupportedCalls().GetBufferSize, { hresult: 0, frames: 9600 });
});

test('unsupportedCalls false: they answer as an endpoint stream would', () => {
  sim.configure({ unsupportedCalls: false });
  probe = sim.openProbe({ pid: 100 });
  assert.deepEqual(probe.unsupportedCalls(), {
    GetMixFormat: 0, IsFormatSupported: 0, GetCurrentPadding: 0, GetDevicePeriod: 0,
    GetBufferSize: { hresult: 0, frames: 9600 },
  });
});
