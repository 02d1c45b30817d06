'use strict';
// record --window with the real binary on an X display (Xvfb): the window ids X tools print,
// in hex and in decimal, are the player's window; without DISPLAY the message says so.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { firstLine } = require('./helpers/lines');
const { promisify } = require('node:util');
const { playTone, stopAll } = require('./helpers/audio');
const { hasCommand } = require('../../scripts/pulse-server');
const { measureLevels } = require('../../lib/level.js');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'vrin-app-audio.js');
const helper = path.join(root, 'build', 'Release', 'test', 'x_window_helper');
const skip = !hasCommand('Xvfb') ? 'Xvfb is not installed'
  : !fs.existsSync(helper) ? 'the X window helper was not built (libxcb1-dev)' : false;

// The command's status and output, whatever the status.
const command = (args, env) => promisify(execFile)(process.execPath, [bin, ...args], { encoding: 'utf8', env })
  .then(({ stderr }) => ({ code: 0, stderr }), ({ code, stderr }) => ({ code, stderr }));

let xvfb;
let display;
let dir;
before(async () => {
  if (skip) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-command-window-'));
  // -displayfd: the server writes its display's number on fd 3 once it answers.
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '320x240x24'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  display = `:${await firstLine(xvfb.stdio[3])}`;
});
after(async () => {
  if (xvfb) xvfb.kill();
  await stopAll();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A window whose _NET_WM_PID is pid: its id in decimal, and a way to close it.
async function openWindow(pid) {
  const child = spawn(helper, [String(pid)], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  return { id: Number(await firstLine(child.stdout)), close: () => child.stdin.end() };
}

test('record --window takes the X ids of xwininfo (hex) and xdotool (decimal)', { skip }, async () => {
  const player = playTone(440, 5, { amplitude: 0.5 });
  const window = await openWindow(player.pid);
  try {
    for (const id of [`0x${window.id.toString(16)}`, String(window.id)]) {
      const out = path.join(dir, `window-${id}.wav`);
      const { code, stderr } = await command(['record', '--window', id, '--seconds', '0.5', out], { ...process.env, DISPLAY: display });
      assert.equal(code, 0, stderr);
      assert.match(stderr, new RegExp(`^recording process ${player.pid} into `, 'm'));
      const [left] = measureLevels(fs.readFileSync(out).subarray(44));
      assert.ok(left.peak > -7, `${id}: the player's tone, not silence (${left.peak} dBFS)`);
    }
    const noDisplay = { ...process.env };
    delete noDisplay.DISPLAY;
    const { code, stderr } = await command(['record', '--window', String(window.id), path.join(dir, 'never.wav')], noDisplay);
    assert.equal(code, 1);
    assert.match(stderr, /^vrin-app-audio: window '\d+' belongs to no process \(DISPLAY is not set, so no X display was asked/);
  } finally {
    window.close();
  }
});
