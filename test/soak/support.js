'use strict';
// Shared by the soak tests: their length, and memory readings after a full collection.
const v8 = require('node:v8');
const vm = require('node:vm');
const sim = require('../../sim');

v8.setFlagsFromString('--expose-gc');
const collect = vm.runInNewContext('gc');

// VRIN_SOAK=full (npm run soak) runs the long versions; CI runs the short ones.
const full = process.env.VRIN_SOAK === 'full';

function residentBytesAfterCollection() {
  collect();
  collect();
  return process.memoryUsage().rss;
}

const MB = 1024 * 1024;
const allZero = { events: 0, audioClients: 0, captureClients: 0, operations: 0, threads: 0 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function report(figures) {
  console.log(`soak figures: ${JSON.stringify(figures)}`);
}

module.exports = { sim, addon: sim.addon, full, residentBytesAfterCollection, MB, allZero, sleep, report };
