'use strict';
// Runs test/windows/*.test.js and test/js's capture suite in the real Windows node.exe under
// Wine, against the shipped module (prebuilds/win32-x64, as build:windows makes it; no other
// build of it): as it is, on Wine's own audio engine, and copied beside the simulated engine
// (mmdevapi.dll) for the capture suite. The Wine prefix lives in build/wine, the Windows runtime
// in build/runtimes.
//   node scripts/test-windows.js
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { buildWindows, prebuildDir } = require('./build-windows');
const { readPin, pinnedNode } = require('./node-runtime');
const { simDirFor } = require('../sim/layout');
const { reporterArguments } = require('./test-reporter');

const root = path.resolve(__dirname, '..');
const wineDir = path.join(root, 'build', 'wine');
const prefix = path.join(wineDir, 'prefix');
const prefixReady = path.join(prefix, '.vrin-prefix-ready');
// Not named node.exe, and alone in its folder: the add-on must find Node-API through its hook.
const host = path.join(wineDir, 'host', 'vrin-host.exe');
const outputFile = path.join(wineDir, 'test-output.txt');
// The capture suite of test/js, run here too on the simulated engine built for Windows.
const sharedSuite = ['capture.test.js', 'failures.test.js', 'bad_input.test.js', 'worker_race.test.js',
  'process_exit.test.js', 'capture_objects.test.js', 'capture_faults.test.js', 'timeline.test.js', 'chunks.test.js', 'follow.test.js'];
const errorFile = path.join(wineDir, 'test-stderr.txt');

function wineEnv() {
  const env = { ...process.env, WINEPREFIX: prefix, WINEARCH: 'win64', WINEDEBUG: '-all',
    // No Mono or Gecko: nothing here needs them, and wineboot would look for them. mmdevapi
    // from a module's own folder first: the simulated engine beside the copy in sim's folder; the
    // shipped module in prebuilds/ has none beside it and gets Wine's.
    WINEDLLOVERRIDES: 'mscoree,mshtml=d;mmdevapi=n,b' };
  // Headless: with no display Wine runs without a window driver, which the suite does not need.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

function requireTool(name, pkg) {
  const found = spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status === 0;
  if (!found) throw new Error(`${name} not found: install Debian's ${pkg}`);
}

function seconds(since) {
  return ((Date.now() - since) / 1000).toFixed(1);
}

// The Windows runtime is pinned (version and integrity) beside the suite, of the same major as
// this node.
function pinnedRuntime() {
  const pin = readPin(path.join(root, 'test', 'windows', 'runtime.json'));
  const major = process.versions.node.split('.')[0];
  if (pin.version.split('.')[0] !== major) {
    throw new Error(`${pin.package} ${pin.version} is pinned but this machine runs node ${process.versions.node}: pin a ${major}.x`);
  }
  return pin;
}

function ensurePrefix() {
  if (fs.existsSync(prefixReady)) return;
  const started = Date.now();
  fs.rmSync(prefix, { recursive: true, force: true });
  fs.mkdirSync(path.dirname(prefix), { recursive: true });
  const env = wineEnv();
  const quiet = { env, stdio: ['ignore', 'ignore', 'ignore'] };
  execFileSync('wineboot', ['-i'], quiet);
  // winecfg can fail while wineboot's server is still settling the new prefix.
  execFileSync('wineserver', ['-w'], { env });
  // Node 20 refuses to start on the older Windows versions a prefix could report.
  execFileSync('winecfg', ['-v', 'win10'], quiet);
  execFileSync('wineserver', ['-w'], { env });
  fs.writeFileSync(prefixReady, '');
  console.log(`Wine prefix created in ${seconds(started)} s`);
}

function main() {
  for (const tool of ['wine', 'wineboot', 'winecfg', 'wineserver']) requireTool(tool, 'wine and wine64');
  const runtime = pinnedRuntime();
  // The shipped modules, made as build:windows makes them, and the very same files beside the
  // engine.
  buildWindows({ testTargets: true });
  for (const name of ['vrin_app_audio.node', 'vrin_app_capture.node', 'vrin_app_sessions.node']) {
    fs.copyFileSync(path.join(prebuildDir, name), path.join(simDirFor('win32'), name));
  }
  const nodeExe = pinnedNode(runtime, 'bin/node.exe');
  fs.mkdirSync(path.dirname(host), { recursive: true });
  fs.copyFileSync(nodeExe, host);
  ensurePrefix();

  const testDir = path.join(root, 'test', 'windows');
  const files = [
    ...fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).sort()
      .map((f) => path.join('test', 'windows', f)),
    ...sharedSuite.map((f) => path.join('test', 'js', f)),
  ];
  // Windows node fails with EBADF when its stdout is a Unix pipe: it writes to files instead.
  const out = fs.openSync(outputFile, 'w');
  const err = fs.openSync(errorFile, 'w');
  const started = Date.now();
  // A hung test ends at its own time-out, a hung Wine at the run's.
  // A path the Windows node resolves from the checkout, not a package name. Its readable
  // reporter keeps the run from ending under Wine; TAP does not.
  const reporters = reporterArguments({ reporter: './scripts/test-reporter.js', alongside: 'tap' });
  const result = spawnSync('wine', [host, '--test', '--test-concurrency=1', '--test-timeout=60000', ...reporters, ...files],
    { cwd: root, env: wineEnv(), stdio: ['ignore', out, err], timeout: 10 * 60 * 1000 });
  fs.closeSync(out);
  fs.closeSync(err);
  spawnSync('wineserver', ['-k'], { env: wineEnv(), stdio: 'ignore' });

  process.stdout.write(fs.readFileSync(outputFile, 'utf8'));
  process.stderr.write(fs.readFileSync(errorFile, 'utf8'));
  console.log(`Windows suite ran in ${seconds(started)} s under Wine`);
  if (result.error) throw result.error;
  return result.status === null ? 1 : result.status;
}

try {
  process.exitCode = main();
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
}
