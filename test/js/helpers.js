'use strict';
const { isDeepStrictEqual } = require('node:util');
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

// Where the add-on's events, waits, threads and window lookups are the platform's own
// (sim.platformCallsJournaled false), the engine neither journals nor counts them. Expected
// journals then leave those calls out, and expected counts hold null where live() does.
const PLATFORM_OPS = new Set([
  'CoInitializeEx',
  'CoCreateFreeThreadedMarshaler',
  'CreateEventA',
  'SetEvent',
  'WaitForSingleObject',
  'CloseHandle',
  'GetWindowThreadProcessId',
  'thread:create',
  'thread:join',
]);

function journaled(expectedOps) {
  return sim.platformCallsJournaled ? expectedOps : expectedOps.filter((op) => !PLATFORM_OPS.has(op));
}

const uncounted = Object.entries(sim.live()).filter(([, count]) => count === null).map(([name]) => name);

function counts(expected) {
  const comparable = { ...expected };
  for (const name of uncounted) comparable[name] = null;
  return comparable;
}

const allZero = counts({ events: 0, audioClients: 0, captureClients: 0, operations: 0, threads: 0 });

// live() once it equals `expected`, or after 2 s. After a completion has been delivered the
// engine lets go of the handler a moment later, and the handler's event can go with it then.
async function settledLive(expected) {
  const deadline = Date.now() + 2000;
  while (!isDeepStrictEqual(sim.live(), expected) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  return sim.live();
}

// For a test whose point is a platform call only the engine of the Linux build sees or fails.
const withPlatformCalls = sim.platformCallsJournaled ? {} : { skip: "events, waits and threads are the platform's own on this build" };

// A window of another process, for getProcessIdFromWindowId: the engine's own where it keeps
// windows (add() it again after each reset), else a real one of a helper process.
async function openWindow() {
  if (sim.platformCallsJournaled) {
    const add = () => sim.addWindow(42n, 4200);
    add();
    return { handle: '42', pid: 4200, add, close: async () => {} };
  }
  const { startWindowProcess, stopWindowProcess } = require('../windows/support');
  const { child, hwnd, pid } = await startWindowProcess();
  return { handle: hwnd, pid, add: () => {}, close: () => stopWindowProcess(child) };
}

// The js thread's calls, as if it had closed the handler's event itself. The event goes with the
// handler's last reference: the module's as a rule, now and then the engine's, which lets go of it
// just after delivering the completion. Read it once the counts have settled.
function jsOps() {
  const entries = sim.journal();
  const closedByEngine = entries.filter((entry) => entry.thread === 'engine' && entry.op === 'CloseHandle');
  return [...ops(entries.filter((entry) => entry.thread === 'js')), ...ops(closedByEngine)];
}

module.exports = { sim, addon, E_FAIL, freshEngine, countingFrames, samplesOf, ops, jsOps, journaled, counts, allZero, withPlatformCalls,
  settledLive, openWindow };
