'use strict';
// Where the Windows suite finds what scripts/test-windows.js built.
const { spawn } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.join(root, 'build', 'win32-x64', 'Release');

const addonPath = path.join(root, 'prebuilds', 'win32-x64', 'vrin_app_audio.node');
const addonWithoutHookPath = path.join(buildDir, 'vrin_app_audio_without_hook.node');
const helperPath = path.join(buildDir, 'vrin_test_helper.exe');

// Starts the helper's message-only window in its own process; resolves once it has told its
// handle and process id. The window lives until child.stdin is closed.
function startWindowProcess() {
  const child = spawn(helperPath, ['window', '60000'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`helper exited early with ${code}`)));
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /^(\d+) (\d+)\r?\n/.exec(text);
      if (match) resolve({ child, hwnd: match[1], pid: Number(match[2]) });
    });
  });
}

function stopWindowProcess(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    child.removeAllListeners('exit');
    child.on('exit', resolve);
    child.stdin.end();
  });
}

module.exports = { addonPath, addonWithoutHookPath, helperPath, startWindowProcess, stopWindowProcess };
