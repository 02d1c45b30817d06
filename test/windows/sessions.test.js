'use strict';
// The session-listing module as shipped, in the Windows build of Node.js: on the simulated
// engine, whose table answers the enumeration (the processes themselves are Wine's, and so are
// their names), and on Wine's own audio engine.
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, after } = require('node:test');

const { startWindowProcess, stopWindowProcess } = require('./support');

const root = path.resolve(__dirname, '..', '..');
const E_FAIL = 0x80004005 | 0;
// Far above any process id Wine hands out.
const GONE = 0x7ffffff0;

test('on Wine\'s own engine the shipped module lists without failing', (t) => {
  // In a process of its own: once the simulated engine is loaded, mmdevapi.dll is the engine's.
  const program = `require(${JSON.stringify(path.join(root, 'lib', 'sessions.js'))}).listAudioProcesses()
    .then((list) => console.log(JSON.stringify(list)), (error) => console.log('REJECTED ' + error.message))`;
  const output = execFileSync(process.execPath, ['-e', program], { encoding: 'utf8', timeout: 30_000 }).trim();
  assert.ok(Array.isArray(JSON.parse(output)), output);
  t.diagnostic(`Wine's engine: ${output}`);
});

test('on the simulated engine: every active output device, the system sounds, gone and expired sessions left out', async (t) => {
  const sim = require(path.join(root, 'sim'));
  // The shipped module, through the package's own loader; the engine's copy in sim/ is the same file.
  const { listAudioProcesses } = require(path.join(root, 'lib', 'sessions.js'));
  const helper = await startWindowProcess();
  after(() => stopWindowProcess(helper.child));
  sim.reset();
  sim.setAudioDevices([
    { id: 'speakers', sessions: [
      { pid: process.pid, state: 'inactive', peak: 0.25 },
      { pid: process.pid, systemSounds: true, peak: 0.9 },
      { pid: GONE, peak: 0.5 },
      { pid: helper.pid, state: 'expired', peak: 0.5 },
    ] },
    { id: 'headset', sessions: [{ pid: helper.pid, state: 'inactive' }, { pid: process.pid, peak: 0.5 }] },
    { id: 'microphone', flow: 'capture', sessions: [{ pid: GONE - 1, peak: 1 }] },
    { id: 'unplugged', state: 'unplugged', sessions: [{ pid: GONE - 2, peak: 1 }] },
  ]);
  const list = await listAudioProcesses();
  t.diagnostic(`simulated engine: ${JSON.stringify(list)}`);
  assert.deepStrictEqual(list, [
    { pid: process.pid, name: path.basename(process.execPath), active: true, peak: 0.5 },
    { pid: helper.pid, name: 'vrin_test_helper.exe', active: false, peak: 0 },
  ]);
  assert.strictEqual(sim.liveSessions().objects, 0, 'every COM reference released');

  sim.configureSessions({ createInstance: E_FAIL });
  await assert.rejects(listAudioProcesses(), { code: 'ERR_LISTING_FAILED', message: 'CoCreateInstance failed' });
  sim.configureSessions({ createInstance: 0, enumAudioEndpoints: E_FAIL });
  await assert.rejects(listAudioProcesses(), { message: 'EnumAudioEndpoints failed' });
  assert.strictEqual(sim.liveSessions().objects, 0);
});

test('a process is found by its executable\'s name as Windows spells it: the case and ".exe" may be left out', async () => {
  const sim = require(path.join(root, 'sim'));
  const { findAudioProcesses } = require(path.join(root, 'lib', 'sessions.js'));
  const { main } = require(path.join(root, 'lib', 'cli.js'));
  const helper = await startWindowProcess();
  after(() => stopWindowProcess(helper.child));
  sim.reset();
  sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
  sim.setAudioDevices([{ id: 'speakers', sessions: [{ pid: process.pid, peak: 0.25 }, { pid: helper.pid, peak: 0.5 }] }]);
  for (const name of ['vrin_test_helper.exe', 'VRIN_TEST_HELPER', 'Vrin_Test_Helper.EXE']) {
    assert.deepStrictEqual((await findAudioProcesses(name)).map((entry) => entry.pid), [helper.pid], name);
  }
  assert.deepStrictEqual(await findAudioProcesses('vrin_test'), [], 'a name is whole');

  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-by-name-')), 'out.wav');
  let stdout = '';
  let stderr = '';
  const io = { stdout: { write: (text) => (stdout += text) }, stderr: { write: (text) => (stderr += text) },
    native: sim.addon, capture: sim.capture, sessions: sim.sessions };
  assert.strictEqual(await main(['list'], io), 0, stderr);
  assert.match(stdout, new RegExp(`^ *${helper.pid} {2}vrin_test_helper\\.exe {2}yes {6}-6\\.0 dBFS$`, 'm'));
  assert.strictEqual(await main(['record', '--name', 'VRIN_TEST_HELPER', '--seconds', '0.2', out], io), 0, stderr);
  assert.match(stderr, new RegExp(`^'VRIN_TEST_HELPER': chose process ${helper.pid} \\(vrin_test_helper\\.exe, playing\\)\\n`));
  assert.deepStrictEqual(sim.activations().map((activation) => activation.pid), [helper.pid]);
  assert.strictEqual(fs.statSync(out).size, 44 + 0.2 * 192000);
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
});
