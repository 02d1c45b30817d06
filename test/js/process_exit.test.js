'use strict';
// Programs that end while capturing, without stopCapture, in child processes: each must exit
// with its own code, without abort or hang, and a worker's end must give back its capture.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { allZero } = require('./helpers');

const simPath = path.join(__dirname, '..', '..', 'sim');
const HANG_LIMIT_MS = 60_000; // far beyond any design bound: only a hang reaches it

// The engine's control add-on alone, so that a child's main thread loads the add-on only when
// its program asks for it (loadAddon), and a worker can be the only one to have loaded it.
const { controlPath } = require('../../sim/layout');

// Prelude of every child: the engine, a running clock, and report(), which prints what the
// add-on still holds once the engine's own completion threads are joined.
const prelude = `
  const sim = require(${JSON.stringify(controlPath)});
  const loadAddon = () => require(${JSON.stringify(simPath)}).addon;
  const { Worker } = require('node:worker_threads');
  sim.reset();
  sim.configure({ clock: { periodMs: 1, toneHz: 440 } });
  function report() {
    sim.reset();
    console.log('LIVE ' + JSON.stringify(sim.live()));
  }
  function capturingWorker(body) {
    return new Worker(
      'const { parentPort } = require("node:worker_threads");' +
        'const { addon } = require(' + JSON.stringify(${JSON.stringify(simPath)}) + ');' + body,
      { eval: true });
  }
`;

// name, program, exit code, whether it reports what is left
const CASES = [
  ['reaching its end while capturing', `loadAddon().startCapture(1); process.exitCode = 7;`, 7, false],
  ['process.exit() while capturing', `loadAddon().startCapture(1); setTimeout(() => process.exit(5), 20);`, 5, false],
  ['an uncaught exception while capturing', `loadAddon().startCapture(1); throw new Error('boom');`, 1, false],
  [
    'the main thread exiting while a worker captures',
    `const worker = capturingWorker('addon.startCapture(2); parentPort.postMessage(1); setInterval(() => {}, 1000);');
     worker.on('message', () => process.exit(6));`,
    6,
    false,
  ],
  [
    'a worker terminated while capturing',
    `const worker = capturingWorker('addon.startCapture(2); parentPort.postMessage(1); setInterval(() => {}, 1000);');
     worker.on('message', async () => { await worker.terminate(); report(); process.exitCode = 3; });`,
    3,
    true,
  ],
  [
    'a worker calling process.exit() while capturing',
    `const worker = capturingWorker('addon.startCapture(2); setTimeout(() => process.exit(9), 20);');
     worker.on('exit', (code) => { report(); process.exitCode = code === 9 ? 4 : 100; });`,
    4,
    true,
  ],
  [
    'a worker terminated inside a start that then succeeds',
    `sim.configure({ activation: 'late', lateMs: 300 });
     const worker = capturingWorker('parentPort.postMessage(1); addon.startCapture(2);');
     worker.on('message', () => setTimeout(async () => { await worker.terminate(); report(); }, 50));`,
    0,
    true,
  ],
  [
    'a worker terminated inside a start that then fails',
    `sim.configure({ activation: 'never' });
     const worker = capturingWorker('parentPort.postMessage(1); addon.startCapture(2);');
     worker.on('message', () => setTimeout(async () => { await worker.terminate(); report(); }, 50));`,
    0,
    true,
  ],
  [
    'a worker terminated inside a refused start',
    `const addon = loadAddon();
     addon.startCapture(1);
     const worker = capturingWorker('parentPort.postMessage(1); for (;;) { try { addon.startCapture(2); } catch {} }');
     worker.on('message', () => setTimeout(async () => { await worker.terminate(); addon.stopCapture(); report(); }, 50));`,
    0,
    true,
  ],
  [
    // The engine still holds the handler when the worker's end unloads the add-on.
    'a worker that alone loaded the add-on, before its timed-out activation completes',
    `sim.configure({ activation: 'late', lateMs: 3300 });
     const worker = capturingWorker('try { addon.startCapture(2); } catch {}');
     worker.on('exit', () => setTimeout(() => { report(); process.exitCode = 8; }, 800));`,
    8,
    true,
  ],
];

const NOTHING_HELD = allZero;

for (const [name, program, code, reports] of CASES) {
  test(`ending by ${name}: exit code ${code}, no abort, no hang`, () => {
    const child = spawnSync(process.execPath, ['-e', prelude + program], {
      encoding: 'utf8',
      timeout: HANG_LIMIT_MS,
    });
    const context = `${name}:\n${child.stderr}`;
    assert.equal(child.signal, null, context);
    assert.equal(child.status, code, context);
    assert.doesNotMatch(child.stderr, /terminate called|Aborted|FATAL ERROR|Sanitizer/, context);
    if (reports) {
      const line = child.stdout.split('\n').find((text) => text.startsWith('LIVE '));
      assert.ok(line, `${name}: no report`);
      assert.deepEqual(JSON.parse(line.slice(5)), NOTHING_HELD, name);
    }
  });
}
