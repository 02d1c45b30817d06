'use strict';
// A private PulseAudio server for the tests and the demo: its own socket, runtime and state in a
// temporary folder, one null sink at 48 kHz, gone again after stop(). Runs as root too.
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const READY_TIMEOUT_MS = 10000;

function hasCommand(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status === 0;
}

// Asks with pactl, which must not start a server of its own on the way (autospawn).
function serverReachable(env = process.env) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-pulse-probe-'));
  try {
    const config = path.join(folder, 'client.conf');
    fs.writeFileSync(config, 'autospawn = no\n');
    const probe = spawnSync('pactl', ['info'], {
      env: { ...env, PULSE_CLIENTCONFIG: config },
      stdio: 'ignore',
      timeout: 5000,
    });
    return probe.status === 0;
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

function daemonArguments(socket) {
  return [
    '-n', // no default configuration: only the modules below
    '--daemonize=no',
    '--exit-idle-time=-1',
    '--use-pid-file=false',
    '--system=false',
    '--high-priority=no',
    '--realtime=no',
    '--no-cpu-limit',
    '--log-target=stderr',
    '--log-level=error',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    // Without rewinds the sink holds nothing back from its monitor: what plays is recorded at once.
    '-L', 'module-null-sink sink_name=vrin_null rate=48000 norewinds=1',
    // As on a desktop: sinks and sources nobody uses are suspended.
    '-L', 'module-suspend-on-idle',
  ];
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Starts a server and resolves once it answers. `server` is the PULSE_SERVER value that
 * reaches it; `env` is process.env with that value set. Given a folder, the server keeps its
 * socket there and leaves the folder when it stops, so that another can start at that socket.
 * @param {{ folder?: string }} [options]
 * @returns {Promise<{ server: string, env: object, pid: number, stop: () => Promise<void> }>}
 */
async function startPrivateServer({ folder: given } = {}) {
  if (!hasCommand('pulseaudio')) {
    throw new Error('pulseaudio is not installed (Debian: apt-get install pulseaudio pulseaudio-utils)');
  }
  const folder = given ?? fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-pulse-'));
  const socket = path.join(folder, 'native');
  const server = `unix:${socket}`;
  const daemon = spawn('pulseaudio', daemonArguments(socket), {
    env: {
      ...process.env,
      PULSE_RUNTIME_PATH: path.join(folder, 'runtime'),
      PULSE_STATE_PATH: path.join(folder, 'state'),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  daemon.stderr.on('data', (chunk) => (log += chunk));
  const exited = new Promise((resolve) => daemon.once('exit', resolve));
  let running = true;
  exited.then(() => (running = false));

  const stop = async () => {
    if (running) {
      daemon.kill('SIGTERM');
      await exited;
    }
    if (!given) fs.rmSync(folder, { recursive: true, force: true });
  };

  const env = { ...process.env, PULSE_SERVER: server };
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (!serverReachable(env)) {
    if (!running || Date.now() > deadline) {
      await stop();
      throw new Error(`the private PulseAudio server did not start:\n${log.trim()}`);
    }
    await sleep(50);
  }
  return { name: 'pulseaudio', server, env, pid: daemon.pid, stop };
}

function pactlList(what, env) {
  return JSON.parse(execFileSync('pactl', ['-f', 'json', 'list', what], { env }).toString());
}

// The pid a sink input belongs to: its own property, else its client's (PipeWire's own clients).
function processIdOf(input, clients) {
  const own = input.properties['application.process.id'];
  if (own !== undefined) return own;
  const client = clients.find((c) => String(c.index) === String(input.client));
  return client?.properties['application.process.id'];
}

// The index of the sink input that process pid plays through, once the server lists it.
async function sinkInputOf(pid, env = process.env) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const inputs = pactlList('sink-inputs', env);
    const clients = inputs.length ? pactlList('clients', env) : [];
    const found = inputs.find((input) => processIdOf(input, clients) === String(pid));
    if (found) return found.index;
    await sleep(50);
  }
  throw new Error(`process ${pid} plays through no sink input`);
}

module.exports = { hasCommand, serverReachable, startPrivateServer, sinkInputOf, sleep };
