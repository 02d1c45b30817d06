'use strict';
// The doctor in the Windows build of Node.js: on the simulated engine, which plays its tone to
// whatever process is recorded (the player here is a process that only waits), and from an
// installed copy of the package, on Wine's own engine.
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { addonPath } = require('./support');

const root = path.resolve(__dirname, '..', '..');
const sim = require(path.join(root, 'sim'));
const { main } = require(path.join(root, 'lib', 'cli.js'));
const { loopbackOfBuild } = require(path.join(root, 'lib', 'commands', 'doctor-system.js'));
const { TONE } = require(path.join(root, 'lib', 'commands', 'doctor-tone.js'));

const E_FAIL = 0x80004005 | 0;
const SPEAKERS = [{ id: 'speakers', sessions: [] }];
const HOST = path.basename(process.execPath);
const playerRunning = (script) => () => ({ name: HOST, command: process.execPath, args: ['-e', script] });
const waitingPlayer = playerRunning('setTimeout(() => {}, 20000)');

async function doctor({ configure = {}, devices = SPEAKERS, sessions, player = waitingPlayer }) {
  sim.reset();
  sim.configure({ clock: { periodMs: 10, toneHz: TONE.hz }, ...configure });
  sim.setAudioDevices(devices);
  if (sessions) sim.configureSessions(sessions);
  let stdout = '';
  let stderr = '';
  const code = await main(['doctor'], {
    stdout: { write: (text) => (stdout += text) }, stderr: { write: (text) => (stderr += text) },
    native: sim.addon, capture: sim.capture, sessions: sim.sessions, tonePlayer: player,
  });
  return { code, lines: stdout.split('\n').filter(Boolean), stderr };
}

test('on the simulated engine every step holds, and the capture is of the player\'s pid', async (t) => {
  const { code, lines, stderr } = await doctor({});
  t.diagnostic(lines.join('\n'));
  assert.strictEqual(code, 0, stderr);
  assert.match(lines[0], /^ok {4}platform {7}Windows 10\.0\.\d+ \(build \d+\) x64 under Wine, Node\.js [\d.]+: /);
  assert.match(lines[1], /^ok {4}modules {8}vrin_app_audio\.node, vrin_app_capture\.node, vrin_app_sessions\.node from build\\win32-x64\\Release\\sim$/);
  assert.strictEqual(lines[2], 'ok    audio service  the audio service answers, 1 active output device');
  const capture = new RegExp(`^ok {4}capture {8}${HOST.replace('.', '\\.')} \\(pid (\\d+)\\) played 440 Hz at -12\\.0 dBFS; ` +
    'heard 440\\.0 Hz at -6\\.0 dBFS, \\d+ ms after it started; the capture\'s start took \\d+ ms$');
  const pid = Number(capture.exec(lines[3])?.[1]);
  assert.ok(pid, lines[3]);
  assert.deepStrictEqual(sim.activations().map((activation) => activation.pid), [pid], 'one start, of the player');
  assert.match(lines[4], /^every step holds: this machine records an application's audio \(\d+ ms\)$/);
  assert.strictEqual(lines.length, 5);
});

test('the first step that does not hold is named, with what to do, and the rest are not run', async (t) => {
  const cases = [
    ['the recording is another tone', { configure: { clock: { periodMs: 10, toneHz: 1000 } } }, 'capture',
      `heard 1000.0 Hz at -6.0 dBFS, but ${HOST} played 440 Hz at -12.0 dBFS`, 'the recording holds another sound than the player\'s'],
    ['the engine refuses the activation', { configure: { activation: 'refuse' } }, 'capture',
      /^cannot record process \d+: ActivateAudioInterfaceAsync failed \(0x80004005\)$/, 'Wine\'s own audio engine has no process-loopback capture'],
    ['the player ends before it plays', {
      configure: { clock: { periodMs: 10, toneHz: TONE.hz, playing: [] } },
      player: playerRunning('setTimeout(() => { console.error("no output device"); process.exit(3); }, 300)'),
    }, 'capture', `${HOST} ended (3) before its tone was heard: no output device`, `make ${HOST} play on this machine`],
    ['no output device', { devices: [] }, 'audio service', 'the audio service has no active output device', 'connect or enable one'],
    ['the device enumerator cannot be made', { sessions: { createInstance: E_FAIL } }, 'audio service',
      'the audio service cannot be asked: CoCreateInstance failed', 'make sure the Windows Audio service runs'],
  ];
  for (const [name, setup, step, message, advice] of cases) {
    const { code, lines, stderr } = await doctor(setup);
    t.diagnostic(`${name}:\n${lines.join('\n')}\n${stderr}`);
    assert.strictEqual(code, 1, name);
    const failed = lines.findIndex((line) => line.startsWith('FAIL'));
    const [, title, said] = /^FAIL {2}(.+?) {2,}(.*)$/.exec(lines[failed]);
    assert.strictEqual(title.trim(), step, name);
    if (typeof message === 'string') assert.strictEqual(said, message, name);
    else assert.match(said, message, name);
    assert.ok(lines.slice(0, failed).every((line) => line.startsWith('ok ')), name);
    assert.ok(lines.slice(failed + 1).every((line) => /^- +\S.* not run$/.test(line)), name);
    assert.strictEqual(lines.length, 4, name);
    assert.ok(stderr.startsWith(`vrin-app-audio: the ${step} step does not hold: ${advice}`), `${name}: ${stderr}`);
  }
});

test('a Windows build has process-loopback capture from 19041, as documented from 20348', () => {
  const cases = [[17763, false, /no process-loopback capture, which needs Windows 10 version 2004 \(build 19041\)/],
    [19041, true, /documented from build 20348; works from 19041/], [19045, true, /works from 19041/],
    [20348, true, /^has process-loopback capture$/], [22631, true, /^has process-loopback capture$/]];
  for (const [build, holds, note] of cases) {
    const verdict = loopbackOfBuild(build);
    assert.strictEqual(verdict.holds, holds, String(build));
    assert.match(verdict.note, note, String(build));
  }
});

test('from an installed copy of the package, on Wine\'s own engine, the shipped modules load and it says what fails', (t) => {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-doctor-user-'));
  const pkg = path.join(project, 'node_modules', 'vrin-app-audio');
  for (const file of ['package.json', 'index.js', 'lib', 'bin']) fs.cpSync(path.join(root, file), path.join(pkg, file), { recursive: true });
  for (const module of ['vrin_app_audio.node', 'vrin_app_capture.node', 'vrin_app_sessions.node']) {
    fs.cpSync(path.join(path.dirname(addonPath), module), path.join(pkg, 'prebuilds', 'win32-x64', module));
  }
  // Its own process: once the simulated engine is loaded here, mmdevapi.dll is the engine's.
  const run = spawnSync(process.execPath, [path.join(pkg, 'bin', 'vrin-app-audio.js'), 'doctor'],
    { cwd: project, encoding: 'utf8', timeout: 60_000 });
  fs.rmSync(project, { recursive: true, force: true });
  t.diagnostic(run.stdout + run.stderr);
  const lines = run.stdout.split(/\r?\n/).filter(Boolean);
  assert.match(lines[1], /^ok {4}modules {8}vrin_app_audio\.node, vrin_app_capture\.node, vrin_app_sessions\.node from prebuilds\\win32-x64$/);
  // Headless, Wine's engine has no output device; where it reaches a sound server it has, and no
  // process-loopback capture.
  assert.strictEqual(run.status, 1);
  assert.match(run.stderr, /^vrin-app-audio: the (audio service step does not hold: connect or enable one|capture step does not hold: Wine's own audio engine)/m);
});
