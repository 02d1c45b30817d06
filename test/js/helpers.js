'use strict';
const sim = require('../../sim');

const { addon } = sim;
const E_FAIL = 0x80004005 | 0;

// Every test starts from an idle module and an engine with its defaults.
function freshEngine() {
  addon.stopCapture();
  sim.reset();
}

// Frames whose samples count up from `first`: left = n, right = n + 1 (mod 2^15).
function countingFrames(first, frames) {
  const samples = new Int16Array(frames * 2);
  for (let i = 0; i < samples.length; i++) samples[i] = (first + i) % 32768;
  return samples;
}

function samplesOf(buffer) {
  return buffer === null ? new Int16Array(0) : new Int16Array(buffer.buffer, buffer.byteOffset, buffer.length / 2);
}

function ops(entries = sim.journal()) {
  return entries.map((entry) => entry.op);
}

const allZero = { events: 0, audioClients: 0, captureClients: 0, operations: 0, threads: 0 };

module.exports = { sim, addon, E_FAIL, freshEngine, countingFrames, samplesOf, ops, allZero };
