'use strict';
// Control surface of the simulated audio engine that the Linux test build of the add-on runs
// on. `addon` is that build's exports object; the rest drives and observes the engine.
const path = require('node:path');

// VRIN_SIM_BUILD_DIR picks another build folder of the project (the sanitizer builds, for
// example); only this test loader reads it, never the product module.
const buildRoot = path.resolve(__dirname, '..', process.env.VRIN_SIM_BUILD_DIR || 'build');
const buildDir = path.join(buildRoot, 'Release');
const control = require(path.join(buildDir, 'sim', 'sim_control.node'));
const addon = require(path.join(buildDir, 'sim', 'vrin_app_audio.node'));

const DRAIN_TIMEOUT_MS = 5000;

function drained() {
  const deadline = Date.now() + DRAIN_TIMEOUT_MS;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (control.isDrained()) return resolve();
      if (Date.now() > deadline) return reject(new Error('sim.drained(): not drained after 5 s'));
      setTimeout(check, 1);
    };
    check();
  });
}

module.exports = {
  addon,
  reset: control.reset,
  addWindow: control.addWindow,
  configure: control.configure,
  pushPackets: control.pushPackets,
  failNext: control.failNext,
  signal: control.signal,
  drained,
  journal: control.journal,
  // off: platform calls are not journaled until reset(), for runs that measure memory
  setJournaling: control.setJournaling,
  live: control.live,
  lastActivation: control.lastActivation,
  lastInitialize: control.lastInitialize,
};
