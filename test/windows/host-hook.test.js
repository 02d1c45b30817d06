'use strict';
// The suite runs in a copy of node.exe under another name. Node-API is delay-loaded from
// "node.exe", so only the add-on's delay-load hook lets it load there.
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');

const { addonPath, addonWithoutHookPath } = require('./support');

// The delay-load helper's exception for a DLL it cannot load: VcppException(ERROR_SEVERITY_ERROR,
// ERROR_MOD_NOT_FOUND).
const DELAY_LOAD_MODULE_NOT_FOUND = 0xC06D007E;

function loadInChild(modulePath) {
  const script = `require(${JSON.stringify(modulePath)}); console.log('loaded')`;
  return spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
}

test('the host is not named node.exe', () => {
  assert.notStrictEqual(path.basename(process.execPath).toLowerCase(), 'node.exe');
});

test('loads in a host of another name only through the hook', () => {
  const hooked = loadInChild(addonPath);
  assert.strictEqual(hooked.status, 0, hooked.stderr);
  assert.strictEqual(hooked.stdout.trim(), 'loaded');

  const unhooked = loadInChild(addonWithoutHookPath);
  assert.strictEqual(unhooked.status, DELAY_LOAD_MODULE_NOT_FOUND, unhooked.stderr);
  assert.strictEqual(unhooked.stdout, '');
});
