'use strict';
// A private PipeWire server for the tests and the benchmarks: pipewire, wireplumber and
// pipewire-pulse, with their own runtime folder, configuration, state and D-Bus session bus in a
// temporary folder, one null sink at 48 kHz, no hardware and no systemd. Gone again after stop().
// Runs as root too.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { hasCommand, serverReachable, sleep } = require('./pulse-server');

const READY_TIMEOUT_MS = 15000;
const COMMANDS = ['dbus-daemon', 'pipewire', 'wireplumber', 'pipewire-pulse'];

// The graph's one sink, as module-null-sink makes it on PulseAudio.
const PIPEWIRE_DROP_IN = `
context.properties = { default.clock.rate = 48000 }
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = vrin_null node.description = "vrin null"
             media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] audio.rate = 48000 } }
]
`;
// The session manager leaves the machine's own devices alone.
const WIREPLUMBER_DROP_INS = {
  'main.lua.d/51-vrin-no-devices.lua':
    'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n',
  'bluetooth.lua.d/51-vrin-no-devices.lua': 'bluez_monitor.enabled = false\n',
};

function missingCommands() {
  return COMMANDS.filter((name) => !hasCommand(name));
}

function writeConfiguration(folder) {
  const config = path.join(folder, 'config');
  const pipewire = path.join(config, 'pipewire', 'pipewire.conf.d');
  fs.mkdirSync(pipewire, { recursive: true });
  fs.writeFileSync(path.join(pipewire, 'vrin.conf'), PIPEWIRE_DROP_IN);
  for (const [name, text] of Object.entries(WIREPLUMBER_DROP_INS)) {
    const file = path.join(config, 'wireplumber', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
  return config;
}

// The environment of the daemons: everything of theirs inside the folder.
function daemonEnvironment(folder) {
  const runtime = path.join(folder, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: writeConfiguration(folder),
    XDG_STATE_HOME: path.join(folder, 'state'),
    XDG_DATA_HOME: path.join(folder, 'data'),
    XDG_CACHE_HOME: path.join(folder, 'cache'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(runtime, 'bus')}`,
  };
  for (const name of ['PULSE_SERVER', 'PIPEWIRE_REMOTE', 'PIPEWIRE_RUNTIME_DIR', 'DISPLAY', 'WAYLAND_DISPLAY']) {
    delete env[name];
  }
  return env;
}

function launch(command, args, env, logs) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.on('data', (chunk) => (logs[command] = (logs[command] ?? '') + chunk));
  child.running = true;
  child.exited = new Promise((resolve) => child.once('exit', () => {
    child.running = false;
    resolve();
  }));
  return child;
}

async function untilExists(file, daemon, deadline) {
  while (!fs.existsSync(file)) {
    if (!daemon.running || Date.now() > deadline) return false;
    await sleep(20);
  }
  return true;
}

// True once the null sink is the PulseAudio server's default sink: the session manager has
// seen it, and streams will be linked.
async function untilSinkReady(env, deadline) {
  const { execFileSync } = require('node:child_process');
  while (Date.now() < deadline) {
    if (serverReachable(env)) {
      try {
        if (execFileSync('pactl', ['get-default-sink'], { env, timeout: 5000 }).toString().trim() === 'vrin_null') {
          return true;
        }
      } catch {
        // not yet
      }
    }
    await sleep(50);
  }
  return false;
}

/**
 * Starts the server and resolves once its PulseAudio server answers with the null sink as its
 * default. `server` is the PULSE_SERVER value that reaches it; `env` is process.env with that
 * value and the PipeWire runtime folder set, so that PipeWire's own clients (pw-play) reach it
 * too; `pid` is the PulseAudio server's (pipewire-pulse), `pids` every daemon's.
 */
async function startPrivatePipeWire() {
  const missing = missingCommands();
  if (missing.length) {
    throw new Error(`${missing.join(', ')} not installed (Debian: apt-get install pipewire ` +
      'pipewire-bin pipewire-pulse wireplumber dbus-daemon)');
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-pipewire-'));
  const daemonEnv = daemonEnvironment(folder);
  const runtime = daemonEnv.XDG_RUNTIME_DIR;
  const logs = {};
  const daemons = [];
  const stop = async () => {
    for (const daemon of [...daemons].reverse()) {
      if (daemon.running) daemon.kill('SIGTERM');
      await daemon.exited;
    }
    fs.rmSync(folder, { recursive: true, force: true });
  };
  const fail = async (what) => {
    await stop();
    const log = Object.entries(logs).map(([name, text]) => `${name}: ${text.trim()}`).join('\n');
    throw new Error(`the private PipeWire server did not start (${what}):\n${log}`);
  };

  const deadline = Date.now() + READY_TIMEOUT_MS;
  const bus = launch('dbus-daemon', ['--session', '--nofork', '--nopidfile',
    `--address=${daemonEnv.DBUS_SESSION_BUS_ADDRESS}`], daemonEnv, logs);
  daemons.push(bus);
  if (!(await untilExists(path.join(runtime, 'bus'), bus, deadline))) return fail('dbus-daemon');
  const pipewire = launch('pipewire', [], daemonEnv, logs);
  daemons.push(pipewire);
  if (!(await untilExists(path.join(runtime, 'pipewire-0'), pipewire, deadline))) return fail('pipewire');
  const wireplumber = launch('wireplumber', [], daemonEnv, logs);
  daemons.push(wireplumber);
  const pulse = launch('pipewire-pulse', [], daemonEnv, logs);
  daemons.push(pulse);

  const server = `unix:${path.join(runtime, 'pulse', 'native')}`;
  const env = { ...process.env, PULSE_SERVER: server, PIPEWIRE_RUNTIME_DIR: runtime };
  delete env.PIPEWIRE_REMOTE;
  if (!(await untilSinkReady(env, deadline))) return fail('no default sink');
  return {
    name: 'pipewire',
    server,
    env,
    pid: pulse.pid,
    pids: { pipewire: pipewire.pid, wireplumber: wireplumber.pid, pulse: pulse.pid },
    stop,
  };
}

module.exports = { startPrivatePipeWire, missingCommands };
