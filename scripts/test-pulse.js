'use strict';
// The suite of the real PulseAudio backend (test/pulse): builds with the test helpers, then runs the
// suite with node's test runner once against a private PulseAudio server and once against a
// private PipeWire server (pipewire-pulse), so that no desktop's server plays the test tones.
//   node scripts/test-pulse.js [pulseaudio|pipewire] [test files...]
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build } = require('./build');
const { startPrivateServer, hasCommand } = require('./pulse-server');
const { startPrivatePipeWire, missingCommands } = require('./pipewire-server');
const { reporterArguments } = require('./test-reporter');

const root = path.join(__dirname, '..');
const suite = path.join(root, 'test', 'pulse');

const SERVERS = {
  pulseaudio: { start: startPrivateServer, missing: () => (hasCommand('pulseaudio') ? [] : ['pulseaudio']) },
  pipewire: { start: startPrivatePipeWire, missing: missingCommands },
};

function parseArguments(argv) {
  const servers = argv.filter((arg) => arg in SERVERS);
  const files = argv.filter((arg) => !(arg in SERVERS)).map((file) => path.resolve(file));
  return {
    servers: servers.length ? servers : Object.keys(SERVERS),
    files: files.length ? files : fs.readdirSync(suite).filter((name) => name.endsWith('.test.js'))
      .map((name) => path.join(suite, name)),
  };
}

async function runAgainst(name, files) {
  const server = await SERVERS[name].start();
  try {
    console.log(`# PulseAudio backend suite against ${name}`);
    const env = { ...server.env, VRIN_TEST_SOUND_SERVER: JSON.stringify({ name, pid: server.pid, pids: server.pids }) };
    const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...reporterArguments(), ...files], {
      cwd: root,
      env,
      stdio: 'inherit',
    });
    return run.status ?? 1;
  } finally {
    await server.stop();
  }
}

async function main() {
  const { servers, files } = parseArguments(process.argv.slice(2));
  build({ tests: true });
  let status = 0;
  for (const name of servers) {
    const missing = SERVERS[name].missing();
    if (missing.length) {
      console.log(`PulseAudio backend suite against ${name} skipped: ${missing.join(', ')} not installed.`);
      continue;
    }
    status = (await runAgainst(name, files)) || status;
  }
  return status;
}

main().then((status) => process.exit(status), (error) => {
  console.error(`test:pulse: ${error.message}`);
  process.exit(1);
});
