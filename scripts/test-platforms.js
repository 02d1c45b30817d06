'use strict';
// The platforms the package promises beyond the machine it is developed on:
// - node-range: the oldest and the newest Node.js the README promises, each running a short
//   suite (test/platforms/node-range.test.js) on the shipped linux-x64 prebuild.
// - arm64: the linux-arm64 prebuild, cross-built as prepack builds it, and the simulated engine
//   built the same way, run by npm's arm64 Node under qemu-user. binfmt_misc hands every arm64
//   program to qemu, so the processes the suites start (process.execPath) run too. It runs the
//   JavaScript suite on the simulated engine, then installs the packed package for arm64 and
//   records a player through a private PulseAudio server. What does not depend on the processor
//   (the lint, the package's files, the sound-server suites) is not run again.
// The runtimes are pinned in test/platforms/runtimes.json and kept in build/runtimes.
//   node scripts/test-platforms.js [node-range] [arm64]
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { build } = require('./build');
const { prebuildLinux, buildDirOf, crossToolchain } = require('./prebuild-linux');
const { readPin, pinnedNode } = require('./node-runtime');
const { startPrivateServer, hasCommand } = require('./pulse-server');

const root = path.join(__dirname, '..');
const pins = path.join(root, 'test', 'platforms', 'runtimes.json');
const workDir = path.join(root, 'build', 'platforms');
const SIM_TARGETS = ['vrin_app_audio_sim', 'vrin_app_capture_sim', 'vrin_app_sessions_sim', 'sim_control'];
// test/js but for what does not depend on the processor: the lint, and the package's files,
// packing and build from source (whose build is the host's).
const NOT_EMULATED = new Set(['lint.test.js', 'package.test.js']);
const BINFMT_ENTRY = '/proc/sys/fs/binfmt_misc/qemu-aarch64';
const ARM64_RUNTIME = '/usr/lib/aarch64-linux-gnu/libstdc++.so.6';
// The emulated suite runs files side by side where there are cores for it: emulated JavaScript
// is about 8 times slower, and its timing tests need a core each.
const EMULATED_CONCURRENCY = Math.max(1, Math.min(4, Math.floor(os.availableParallelism() / 3)));
// A file's whole run under qemu: the command's files start node many times, and each start takes
// seconds there; recorder.test.js passed 120 s on a busy machine.
const EMULATED_FILE_TIMEOUT_MS = 300_000;
const SUITE_TIMEOUT_MS = 15 * 60 * 1000;

const seconds = (since) => ((Date.now() - since) / 1000).toFixed(1);

// A run of `node` with `args`; answers its exit status.
function runNode(node, args, { env = {}, cwd = root } = {}) {
  const run = spawnSync(node, args, {
    cwd, stdio: 'inherit', timeout: SUITE_TIMEOUT_MS,
    // The runtime under test first on PATH, for whatever its tests start by name.
    env: { ...process.env, ...env, PATH: `${path.dirname(node)}${path.delimiter}${process.env.PATH}` },
  });
  if (run.error) throw run.error;
  return run.status ?? 1;
}

// The three tarballs of an install that asks no registry: the package with the prebuilds
// prebuilds/ holds, and its two dependencies.
function packPackage(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const packed = JSON.parse(execFileSync('npm', ['pack', './node_modules/node-addon-api', './node_modules/node-api-headers', '.',
    '--json', '--ignore-scripts', '--pack-destination', dir], { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }));
  return packed.map(({ filename }) => path.join(dir, filename));
}

// Why arm64 programs cannot run here under emulation, or null.
function emulationMissing() {
  if (process.arch !== 'x64') return `this machine is ${process.arch}: the emulated suite runs on x64`;
  const entry = fs.existsSync(BINFMT_ENTRY) ? fs.readFileSync(BINFMT_ENTRY, 'utf8').split('\n')[0] : null;
  if (entry !== 'enabled') return `qemu-aarch64 is not ${entry === null ? 'registered' : 'enabled'} in binfmt_misc`;
  for (const tool of ['aarch64-linux-gnu-g++', 'aarch64-linux-gnu-pkg-config']) {
    if (!hasCommand(tool)) return `${tool} is not installed`;
  }
  if (!fs.existsSync(ARM64_RUNTIME)) return 'the arm64 C++ runtime (libstdc++6:arm64) is not installed';
  return null;
}

async function arm64Suite() {
  const missing = emulationMissing();
  if (missing) {
    console.log(`arm64 suite skipped: ${missing}; scripts/setup arm64 installs and enables what it needs.`);
    return 0;
  }
  const started = Date.now();
  const node = pinnedNode(readPin(pins, 'arm64'));
  prebuildLinux({ arch: 'arm64', stdio: ['ignore', 'ignore', 'inherit'] });
  build({ buildDir: buildDirOf('arm64'), targets: SIM_TARGETS, options: ['-DVRIN_PORTABLE=ON'], cross: crossToolchain('arm64'),
    stdio: ['ignore', 'ignore', 'inherit'] });
  console.log(`arm64: built in ${seconds(started)} s; ${node} reports ${execFileSync(node, ['-p', 'process.arch'], { encoding: 'utf8' }).trim()}`);

  const suiteStarted = Date.now();
  const files = fs.readdirSync(path.join(root, 'test', 'js')).filter((name) => name.endsWith('.test.js') && !NOT_EMULATED.has(name))
    .sort().map((name) => path.join('test', 'js', name));
  console.log(`# the JavaScript suite on the simulated engine, by the arm64 Node under qemu (${EMULATED_CONCURRENCY} at a time)`);
  let status = runNode(node, ['--test', `--test-concurrency=${EMULATED_CONCURRENCY}`, `--test-timeout=${EMULATED_FILE_TIMEOUT_MS}`, ...files],
    { env: { VRIN_SIM_BUILD_DIR: path.relative(root, buildDirOf('arm64')) } });
  console.log(`arm64: the JavaScript suite ran in ${seconds(suiteStarted)} s under emulation`);

  if (!hasCommand('pulseaudio') || !hasCommand('pacat')) {
    console.log('arm64 package suite skipped: it needs pulseaudio and pulseaudio-utils.');
    return status;
  }
  const packageStarted = Date.now();
  const tarballs = packPackage(path.join(workDir, 'arm64-tarballs'));
  const server = await startPrivateServer();
  try {
    console.log('# the packed package installed for arm64, recording through a private PulseAudio server');
    status = runNode(node, ['--test', path.join('test', 'platforms', 'arm64-package.test.js')], {
      env: { ...server.env, VRIN_TEST_TARBALLS: JSON.stringify(tarballs), VRIN_TEST_NPM_CLI: npmCli() },
    }) || status;
  } finally {
    await server.stop();
  }
  console.log(`arm64: the package suite ran in ${seconds(packageStarted)} s under emulation; all of arm64 in ${seconds(started)} s`);
  return status;
}

// npm's own script, which the runtime under test runs.
function npmCli() {
  if (process.env.npm_execpath) return process.env.npm_execpath;
  return fs.realpathSync(execFileSync('sh', ['-c', 'command -v npm'], { encoding: 'utf8' }).trim());
}

// The shipped linux-x64 modules beside the simulated engine, in the layout sim/ loads
// (VRIN_SIM_BUILD_DIR): the engine copied, the control and the session listing of the
// simulated build, and as the engine library the prebuilt modules link, the same engine file.
function shippedOnSimulator(prebuilt) {
  const release = path.join(workDir, 'shipped', 'Release');
  const simDir = path.join(release, 'sim');
  const simBuild = path.join(root, 'build', 'Release');
  fs.rmSync(release, { recursive: true, force: true });
  fs.mkdirSync(simDir, { recursive: true });
  fs.copyFileSync(path.join(simBuild, 'libvrin_sim_engine.so'), path.join(release, 'libvrin_sim_engine.so'));
  for (const name of ['sim_control.node', 'vrin_app_sessions.node']) fs.copyFileSync(path.join(simBuild, 'sim', name), path.join(simDir, name));
  for (const name of ['vrin_app_audio.node', 'vrin_app_capture.node']) fs.copyFileSync(path.join(prebuilt, name), path.join(simDir, name));
  // A link, not a copy: the dynamic loader then finds the engine the control has loaded.
  fs.symlinkSync(path.join('..', 'libvrin_sim_engine.so'), path.join(simDir, 'libvrin_pulse_backend.so'));
  return path.relative(root, path.dirname(release));
}

// A project with the packed package installed as npm lays it out; it loads, so it needs no
// dependency.
function projectWith(tarball) {
  const project = path.join(workDir, 'project');
  const modules = path.join(project, 'node_modules');
  fs.rmSync(project, { recursive: true, force: true });
  fs.mkdirSync(modules, { recursive: true });
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'node-range', private: true }));
  execFileSync('tar', ['-xzf', tarball, '-C', modules]);
  fs.renameSync(path.join(modules, 'package'), path.join(modules, 'vrin-app-audio'));
  return project;
}

function nodeRangeSuite() {
  if (process.platform !== 'linux' || process.arch !== 'x64') {
    console.log(`node-range suite skipped: its runtimes and the prebuild it runs are linux-x64, this is ${process.platform}-${process.arch}.`);
    return 0;
  }
  const started = Date.now();
  build({ tests: true, stdio: ['ignore', 'ignore', 'inherit'] });
  const prebuilt = prebuildLinux({ arch: 'x64', stdio: ['ignore', 'ignore', 'inherit'], log: () => {} });
  const simBuildDir = shippedOnSimulator(prebuilt);
  const project = projectWith(packPackage(path.join(workDir, 'x64-tarballs')).at(-1));
  let status = 0;
  for (const end of ['oldest', 'newest']) {
    const pin = readPin(pins, end);
    const node = pinnedNode(pin);
    const runStarted = Date.now();
    console.log(`# the short suite on Node.js ${pin.version}, the ${end} promised, on the shipped linux-x64 prebuild`);
    // Run as a script, not with --test: Node 18 would then report the file as one test.
    status = runNode(node, [path.join('test', 'platforms', 'node-range.test.js')],
      { env: { VRIN_SIM_BUILD_DIR: simBuildDir, VRIN_TEST_PROJECT: project } }) || status;
    console.log(`Node.js ${pin.version}: ran in ${seconds(runStarted)} s`);
  }
  console.log(`node-range: ran in ${seconds(started)} s`);
  return status;
}

const SUITES = { 'node-range': nodeRangeSuite, arm64: arm64Suite };

async function main() {
  const asked = process.argv.slice(2);
  const unknown = asked.filter((name) => !(name in SUITES));
  if (unknown.length > 0) throw new Error(`unknown suite ${unknown.join(', ')} (${Object.keys(SUITES).join(', ')})`);
  let status = 0;
  for (const name of asked.length > 0 ? asked : Object.keys(SUITES)) status = (await SUITES[name]()) || status;
  return status;
}

main().then((status) => process.exit(status), (error) => {
  console.error(`test-platforms: ${error.message}`);
  process.exit(1);
});
