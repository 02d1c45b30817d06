'use strict';
// npm's install step: builds the add-on from source, unless the package carries a prebuilt
// binary for this platform (the Windows one, which has no build from source there).
// npm_config_build_from_source (npm install --build-from-source) builds anyway.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'vrin_app_audio.node');

if (fs.existsSync(prebuilt) && process.env.npm_config_build_from_source !== 'true') {
  console.log(`vrin-app-audio: using ${path.relative(root, prebuilt)}`);
} else {
  const { status } = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { stdio: 'inherit' });
  process.exitCode = status === null ? 1 : status;
}
