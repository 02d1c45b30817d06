'use strict';
// What JavaScript sees of readSamples on the simulated engine, each figure beside its floor in
// the same run: a plain copy of the same bytes into a new Buffer, and an empty native call.
const path = require('node:path');
const sim = require('../../sim');
const { median, now, nanosecondsSince, timerOverheadNs } = require('./stats');

const { addon } = sim;
const BYTES_PER_10MS = 1920; // 480 frames of 2 channels x 16 bit
const ANY_PROCESS_ID = 4242;

function tonePackets(count) {
  const samples = new Int16Array(BYTES_PER_10MS / 2);
  for (let i = 0; i < samples.length; i += 1) samples[i] = Math.round(8000 * Math.sin(i * 0.0576));
  const data = Buffer.from(samples.buffer);
  return Array.from({ length: count }, () => ({ data }));
}

function withCapture(body) {
  return async (...args) => {
    sim.reset();
    addon.startCapture(ANY_PROCESS_ID);
    try {
      return await body(...args);
    } finally {
      addon.stopCapture();
      sim.reset();
    }
  };
}

function timeCall(fn, overheadNs, into) {
  const start = now();
  const result = fn();
  into.push(nanosecondsSince(start) - overheadNs);
  return result;
}

// Per call, with `bytes` buffered: readSamples, and Buffer.from on the same bytes. They take
// turns going first, as the first call after the wait for the worker meets colder caches.
const timeReads = withCapture(async (bytes, calls, overheadNs) => {
  const packets = tonePackets(bytes / BYTES_PER_10MS);
  const module = [];
  const floor = [];
  let previous = Buffer.alloc(bytes);
  for (let i = 0; i < calls; i += 1) {
    sim.pushPackets(packets);
    await sim.drained();
    if (i % 2 === 1) timeCall(() => Buffer.from(previous), overheadNs, floor);
    const read = timeCall(addon.readSamples, overheadNs, module);
    if (read === null || read.length !== bytes) throw new Error(`readSamples: not ${bytes} bytes`);
    if (i % 2 === 0) timeCall(() => Buffer.from(read), overheadNs, floor);
    previous = read;
  }
  return { value: median(module), floor: median(floor) };
});

function perCallNs(fn, calls) {
  const start = now();
  for (let i = 0; i < calls; i += 1) fn();
  return nanosecondsSince(start) / calls;
}

// Rounds of many calls, module and floor taking turns; the median round of each.
const timeEmptyReads = withCapture(async (rounds, callsPerRound) => {
  const { doNothing } = require(noopAddonPath());
  const readSamples = addon.readSamples;
  if (readSamples() !== null) throw new Error('readSamples: expected nothing buffered');
  const module = [];
  const floor = [];
  for (let round = 0; round < rounds; round += 1) {
    module.push(perCallNs(readSamples, callsPerRound));
    floor.push(perCallNs(doNothing, callsPerRound));
  }
  return { value: median(module), floor: median(floor) };
});

function noopAddonPath() {
  return path.join(__dirname, '..', '..', 'build-bench', 'Release', 'bench', 'bench_noop.node');
}

const READ_ROWS = [
  { name: 'read.10ms', bytes: BYTES_PER_10MS, calls: 3000 },
  { name: 'read.100ms', bytes: 10 * BYTES_PER_10MS, calls: 2000 },
  { name: 'read.2s', bytes: 200 * BYTES_PER_10MS, calls: 500 },
];
const SWEEP_POLL_MS = [10, 20, 50, 100, 200, 500, 1000, 2000];

async function measureReads({ brief, sweeps }) {
  const scale = brief ? 0.1 : 1;
  const overheadNs = timerOverheadNs();
  const rows = [];
  for (const { name, bytes, calls } of READ_ROWS) {
    rows.push({ name, unit: 'ns', ...(await timeReads(bytes, Math.ceil(calls * scale), overheadNs)) });
  }
  const empty = await timeEmptyReads(brief ? 7 : 31, brief ? 20000 : 100000);
  rows.push({ name: 'read.empty', unit: 'ns', ...empty });
  const sweep = [];
  if (sweeps) {
    for (const pollMs of SWEEP_POLL_MS) {
      const bytes = (pollMs / 10) * BYTES_PER_10MS;
      const calls = Math.max(50, Math.ceil(100000 / pollMs) * scale);
      sweep.push({ pollMs, bytes, ...(await timeReads(bytes, calls, overheadNs)) });
    }
  }
  return { rows, sweep };
}

module.exports = { measureReads };
