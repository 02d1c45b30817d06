'use strict';
// The package as a Windows user installs it: its own loader finds the prebuilt binary.
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { addonPath } = require('./support');

const root = path.resolve(__dirname, '..', '..');

function installedCopy() {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-user-'));
  const pkg = path.join(project, 'node_modules', 'vrin-app-audio');
  for (const file of ['package.json', 'index.js', 'index.mjs', 'lib']) {
    fs.cpSync(path.join(root, file), path.join(pkg, file), { recursive: true });
  }
  for (const module of [addonPath, path.join(path.dirname(addonPath), 'vrin_app_sessions.node')]) {
    fs.cpSync(module, path.join(pkg, 'prebuilds', 'win32-x64', path.basename(module)));
  }
  return project;
}

test('require and import of the package load the prebuilt binary', async () => {
  const project = installedCopy();
  const fromProject = require('node:module').createRequire(path.join(project, 'index.js'));
  const audio = fromProject('vrin-app-audio');
  assert.deepStrictEqual(Object.keys(audio),
    ['getProcessIdFromWindowId', 'startCapture', 'readSamples', 'stopCapture']);
  assert.strictEqual(audio.readSamples(), null);
  const entry = fromProject.resolve('vrin-app-audio').replace(/index\.js$/, 'index.mjs');
  const esm = await import(require('node:url').pathToFileURL(entry));
  assert.strictEqual(esm.startCapture, audio.startCapture);
  assert.strictEqual(typeof fromProject('vrin-app-audio/sessions').listAudioProcesses, 'function');
});
