'use strict';
// The suite of the real Linux engine (test/pulse): builds with the test helpers, starts a private
// PulseAudio server, so that no desktop's server plays the test tones, runs the suite against
// it with node's test runner, and stops the server.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build } = require('./build');
const { startPrivateServer } = require('./pulse-server');

const root = path.join(__dirname, '..');
const suite = path.join(root, 'test', 'pulse');

async function main() {
  build({ tests: true });
  const files = fs.readdirSync(suite).filter((name) => name.endsWith('.test.js'))
    .map((name) => path.join(suite, name));
  const server = await startPrivateServer();
  try {
    const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], {
      cwd: root,
      env: server.env,
      stdio: 'inherit',
    });
    return run.status ?? 1;
  } finally {
    await server.stop();
  }
}

main().then((status) => process.exit(status), (error) => {
  console.error(`test:pulse: ${error.message}`);
  process.exit(1);
});
