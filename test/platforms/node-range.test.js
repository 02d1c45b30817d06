'use strict';
// The package in the Node.js that runs this file: the oldest and the newest that the README
// promises (scripts/test-platforms.js runs it in each). The packed package, installed in a
// project (VRIN_TEST_PROJECT), loads its shipped linux-x64 prebuild by name; the same shipped
// modules, copied beside the simulated engine (VRIN_SIM_BUILD_DIR), run the four functions and a
// capture stream and the command; every entry point has the exports its declarations name, from CommonJS and
// from an ES module. Written for the oldest Node: no hooks, nothing newer than 18.7.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const { createRequire } = require('node:module');
const path = require('node:path');
const sim = require('../../sim');
const { addonPath } = require('../../sim/layout');

const project = process.env.VRIN_TEST_PROJECT;
const installed = path.join(project, 'node_modules', 'vrin-app-audio');
const fromProject = createRequire(path.join(project, 'package.json'));
const manifest = fromProject('vrin-app-audio/package.json');
const FUNCTIONS = ['getProcessIdFromWindowId', 'startCapture', 'readSamples', 'stopCapture'];
// The engine is simulated, but the stream asks the system whether the process runs.
const PID = process.pid;

// Frames whose samples count up from `first`, so that each one read back is known.
function countingFrames(first, frames) {
  const samples = new Int16Array(frames * 2);
  for (let i = 0; i < samples.length; i++) samples[i] = (first + i) % 32768;
  return samples;
}

// Every entry point of the exports map but package.json: its name and its declarations.
const entryPoints = Object.entries(manifest.exports)
  .filter(([, target]) => typeof target === 'object')
  .map(([key, target]) => ({ name: path.posix.join('vrin-app-audio', key), types: path.join(installed, target.types) }));

// What the declarations export, and what typeof answers for each.
function declaredExports(file) {
  const kinds = { function: 'function', class: 'function' };
  const declared = {};
  const text = fs.readFileSync(file, 'utf8');
  for (const [, keyword, name, type] of text.matchAll(/^export (?:declare )?(function|class|const) (\w+)(?:: (\w+))?/gm)) {
    declared[name] = kinds[keyword] || type;
  }
  return declared;
}

// The package as a project's code sees it, in a node of its own: the modules it loads by name
// would otherwise share the engine library's name with the simulated one loaded here. Answers
// each entry point's exports (CommonJS: name and typeof; ES module: names) and the prebuilt
// binaries the process loaded.
function consumerView() {
  const script = `import { createRequire } from 'node:module';
    import { readFileSync } from 'node:fs';
    const require = createRequire(process.cwd() + '/');
    const names = ${JSON.stringify(entryPoints.map(({ name }) => name))};
    const commonjs = names.map((name) => Object.entries(require(name)).map(([key, value]) => [key, typeof value]));
    // Node adds 'default' and, from Node 23, 'module.exports' to an imported CommonJS module.
    const imported = await Promise.all(names.map((name) => import(name)));
    const esm = imported.map((module) => Object.keys(module).filter((key) => key !== 'default' && key !== 'module.exports'));
    const loaded = [...new Set(readFileSync('/proc/self/maps', 'utf8').match(/\\S+\\/prebuilds\\/\\S+/g))];
    console.log(JSON.stringify({ commonjs, esm, loaded }));`;
  return JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', script], { cwd: project, encoding: 'utf8' }));
}
const consumer = consumerView();

test(`Node.js ${process.version}: the package loads its shipped prebuild by name`, () => {
  assert.deepEqual(consumer.commonjs[0].map(([key]) => key), FUNCTIONS);
  const prebuilt = path.join(fs.realpathSync(installed), 'prebuilds', 'linux-x64');
  assert.deepEqual(consumer.loaded.sort(), ['libvrin_pulse_backend.so', 'vrin_app_audio.node', 'vrin_app_sessions.node']
    .map((name) => path.join(prebuilt, name)));
});

test('the shipped four functions, on the simulated engine', async () => {
  const { addon } = sim;
  assert.ok(fs.readFileSync(addonPath).equals(fs.readFileSync(path.join(installed, 'prebuilds', 'linux-x64', 'vrin_app_audio.node'))),
    `${addonPath} is the shipped module`);
  addon.stopCapture();
  sim.reset();
  sim.addWindow(42n, 777);
  assert.equal(addon.getProcessIdFromWindowId('window:42:0'), 777);
  assert.deepEqual(addon.startCapture(PID), { sampleRate: 48000, channels: 2, bits: 16 });
  assert.equal(sim.lastActivation().pid, PID);
  const sent = countingFrames(0, 480);
  sim.pushPackets([{ data: sent }]);
  await sim.drained();
  const read = addon.readSamples();
  addon.stopCapture();
  assert.deepEqual(read, Buffer.from(sent.buffer));
  assert.deepEqual(sim.captures(), []);
});

test('openCaptureStream on the shipped capture module, on the simulated engine: exactly the seconds asked', async () => {
  const { openCaptureStream } = fromProject('vrin-app-audio/stream');
  sim.reset();
  sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
  const stream = await openCaptureStream(PID, { native: sim.capture, seconds: 0.25, sampleRate: 16000, channels: 1 });
  assert.deepEqual(stream.format, { sampleRate: 16000, channels: 1, bits: 16, sampleFormat: 's16' });
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  const pcm = Buffer.concat(chunks);
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2);
  assert.equal(samples.length, 4000);
  assert.ok(samples.some((sample) => sample !== 0), 'the tone is in the stream');
  assert.deepEqual(sim.captures(), []);
});

test('the command records on the shipped modules, on the simulated engine', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-range-'));
  try {
    const file = path.join(folder, 'out.wav');
    execFileSync(process.execPath, [path.join(__dirname, '..', 'js', 'fixtures', 'sim-cli.js'), 'record', '--pid', String(PID),
      '--seconds', '0.5', file], { stdio: ['ignore', 'ignore', 'pipe'] });
    assert.equal(fs.statSync(file).size, 44 + 0.5 * 192000);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('every entry point has the exports its declarations name, of their kind, as CommonJS and as an ES module', () => {
  entryPoints.forEach(({ name, types }, i) => {
    const declared = declaredExports(types);
    assert.deepEqual(Object.fromEntries(consumer.commonjs[i]), declared, `${name}: its exports and their kinds`);
    assert.deepEqual(consumer.esm[i].sort(), Object.keys(declared).sort(), `${name}, imported: its named exports`);
  });
});
