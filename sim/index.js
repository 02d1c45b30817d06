'use strict';
// Control surface of the simulated audio engine that the test builds of the add-on run on.
// `addon` is the exports object of the module on that engine; the rest drives and observes the
// engine. The layout (which files, where) is the platform's: see layout.js.
const { controlPath, addonPath, capturePath, sessionsPath } = require('./layout');

const control = require(controlPath);
const addon = require(addonPath);
// The capture module (captures as objects) built on the same engine.
const capture = require(capturePath);
// The session listing built on the same engine, which answers it from setAudioDevices' table.
const sessions = require(sessionsPath);

const DRAIN_TIMEOUT_MS = 5000;

// Every live capture client's, or the selected one's ({ pid, mode }).
function drained(selector) {
  const deadline = Date.now() + DRAIN_TIMEOUT_MS;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (control.isDrained(selector)) return resolve();
      if (Date.now() > deadline) return reject(new Error('sim.drained(): not drained after 5 s'));
      setTimeout(check, 1);
    };
    check();
  });
}

module.exports = {
  addon,
  capture,
  // false where the add-on's events, waits, threads and windows are the platform's own
  // (Windows): they are then neither journaled nor counted (null in live())
  platformCallsJournaled: control.platformCallsJournaled,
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
  // Several streams at once: a selector { pid, mode } names the newest live one that matches
  activations: control.activations,
  initializations: control.initializations,
  captures: control.captures,
  loseDevice: control.loseDevice,
  setTargetPlaying: control.setTargetPlaying,
  // the engine's performance-counter position now (100 ns), the clock of GetBuffer's positions
  qpcNow: control.qpcNow,
  // a test-only stream of the control's own, opened with the platform calls a capture makes
  openProbe: (options) => new control.Probe(options),
  // Windows only: the calling thread enters a single-threaded apartment; the process's open
  // handles and threads; the engine's answer to a completion handler that is not agile; the
  // vtable slot of each interface method the module calls, as the headers lay them out
  ...(control.enterSingleThreadedApartment && {
    enterSingleThreadedApartment: control.enterSingleThreadedApartment,
    processCounts: control.processCounts,
    activateWithPlainHandler: control.activateWithPlainHandler,
    interfaceSlots: control.interfaceSlots,
  }),
  sessions,
  setAudioDevices: control.setAudioDevices,
  configureSessions: control.configureSessions,
  liveSessions: control.liveSessions,
};
