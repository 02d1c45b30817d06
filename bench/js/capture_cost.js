'use strict';
// What a capture costs on the simulated engine, each in a fresh process: the resident memory and
// threads that one more running capture adds (capture objects, beside one started the old way,
// in a worker thread with the four functions), the time a start adds over the activation (which
// the simulator completes at once), and the CPU of 4 captures at once against 4 times one.
//   node bench/js/capture_cost.js [--brief]
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { median } = require('./stats');

const root = path.join(__dirname, '..', '..');
const CHILD = `
  const fs = require('node:fs');
  const sim = require(${JSON.stringify(path.join(root, 'sim'))});
  const { openCaptureStream } = require(${JSON.stringify(path.join(root, 'lib', 'stream.js'))});
  const { startInWorker } = require(${JSON.stringify(path.join(__dirname, 'worker_start.js'))});
  const [kind, count, seconds] = process.argv.slice(1);
  const status = () => fs.readFileSync('/proc/self/status', 'utf8');
  const field = (name) => Number(new RegExp(name + ':\\\\s+(\\\\d+)').exec(status())[1]);
  const cpuMs = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1000; };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Four captures that may run together: two processes, each in both modes.
  const TARGETS = [[process.pid, 'include'], [process.pid, 'exclude'], [process.ppid, 'include'], [process.ppid, 'exclude']];
  async function startOne([pid, mode]) {
    const began = performance.now();
    if (kind === 'worker') {
      const { end } = await startInWorker(${JSON.stringify(require('../../sim/layout').addonPath)}, pid, {});
      const poll = setInterval(() => sim.addon.readSamples(), 20);
      return { ms: performance.now() - began, stop: () => { clearInterval(poll); sim.addon.stopCapture(); end(); } };
    }
    const stream = await openCaptureStream(pid, { native: sim.capture, mode });
    const ms = performance.now() - began;
    stream.resume();
    return { ms, stop: () => stream.destroy() };
  }
  (async () => {
    sim.reset();
    sim.setJournaling(false);
    sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
    // Warm: the modules loaded and one capture started and stopped.
    (await startOne(TARGETS[0])).stop();
    await sleep(300);
    global.gc && global.gc();
    const before = { rss: field('VmRSS'), threads: field('Threads'), own: sim.live().threads };
    const captures = [];
    for (const target of TARGETS.slice(0, Number(count))) captures.push(await startOne(target));
    const cpuFrom = cpuMs();
    await sleep(Number(seconds) * 1000);
    const cpuAfter = cpuMs();
    // What stays, not what the collector has yet to take.
    global.gc && global.gc();
    await sleep(100);
    const after = { rss: field('VmRSS'), threads: field('Threads'), own: sim.live().threads, cpu: cpuMs() };
    for (const capture of captures) capture.stop();
    console.log(JSON.stringify({
      rssKbPer: (after.rss - before.rss) / Number(count),
      threadsPer: (after.threads - before.threads) / Number(count),
      ownThreadsPer: (after.own - before.own) / Number(count),
      startMs: captures.map((c) => c.ms),
      cpuMs: cpuAfter - cpuFrom,
    }));
    process.exit(0);
  })();
`;

function runChild(kind, count, seconds) {
  const output = execFileSync(process.execPath, ['--expose-gc', '-e', CHILD, kind, String(count), String(seconds)],
    { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  return JSON.parse(output.trim().split('\n').pop());
}

function idleCpuMs(seconds) {
  const output = execFileSync(process.execPath, ['-e',
    `const from = process.cpuUsage(); setTimeout(() => { const u = process.cpuUsage(from); console.log((u.user + u.system) / 1000); }, ${seconds * 1000});`],
  { encoding: 'utf8' });
  return Number(output);
}

/** The rows of what a capture costs. */
function measureCaptureCost({ brief = false } = {}) {
  const seconds = brief ? 1 : 5;
  const runs = brief ? 1 : 3;
  const repeat = (fn) => Array.from({ length: runs }, fn);
  const objects = repeat(() => runChild('object', 4, seconds));
  const workers = repeat(() => runChild('worker', 1, seconds));
  const one = repeat(() => runChild('object', 1, seconds));
  const idle = idleCpuMs(seconds);
  // Less what an idle Node.js spends in the same time.
  const cpuOf = (list) => median(list.map((r) => Math.max(0, r.cpuMs - idle)));
  return [
    { name: 'capture.rssPerCapture', value: median(objects.map((r) => r.rssKbPer)) / 1024, unit: 'MB',
      floor: median(workers.map((r) => r.rssKbPer)) / 1024 },
    // The process's threads: the capture's own, the simulated engine's clock, a worker's.
    { name: 'capture.threadsPerCapture', value: median(objects.map((r) => r.threadsPer)), unit: 'threads',
      floor: median(workers.map((r) => r.threadsPer)) },
    { name: 'capture.ownThreadsPerCapture', value: median(objects.map((r) => r.ownThreadsPer)), unit: 'threads',
      floor: median(workers.map((r) => r.ownThreadsPer)) },
    { name: 'capture.startMs', value: median(objects.flatMap((r) => r.startMs)), unit: 'ms',
      floor: median(workers.flatMap((r) => r.startMs)) },
    { name: 'capture.cpu4', value: cpuOf(objects), unit: 'ms', floor: 4 * cpuOf(one) },
  ];
}

module.exports = { measureCaptureCost };

if (require.main === module) {
  for (const row of measureCaptureCost({ brief: process.argv.includes('--brief') })) {
    console.log(`${row.name}: ${row.value.toFixed(3)} ${row.unit} (reference ${row.floor.toFixed(3)})`);
  }
}
