'use strict';
// The doctor's steps that ask the system: its version (on Windows, whether its build has
// process-loopback capture) and the sound server or audio service that answers.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { StepFailure } = require('./errors.js');

// Microsoft documents process-loopback capture from build 20348; Windows 10 version 2004
// (build 19041) has it once updated.
const DOCUMENTED_BUILD = 20348;
const FIRST_BUILD = 19041;

/** What a Windows build says of process-loopback capture: `{ holds, note }`. */
function loopbackOfBuild(build) {
  if (build >= DOCUMENTED_BUILD) return { holds: true, note: 'has process-loopback capture' };
  if (build >= FIRST_BUILD) {
    return { holds: true, note: `has process-loopback capture (documented from build ${DOCUMENTED_BUILD}; ` +
      `works from ${FIRST_BUILD} with the system's updates)` };
  }
  return { holds: false, note: `has no process-loopback capture, which needs Windows 10 version 2004 (build ${FIRST_BUILD}) or later` };
}

// Every Wine prefix has its configuration program in the system folder; Windows has none.
function underWine() {
  return fs.existsSync(path.join(process.env.SystemRoot || 'C:\\Windows', 'System32', 'winecfg.exe'));
}

function windowsPlatform(node) {
  const release = os.release();
  const build = Number(release.split('.')[2]);
  const system = `Windows ${release} (build ${build}) ${process.arch}`;
  if (underWine()) {
    return `${system} under Wine, ${node}: Wine's build number says nothing of process-loopback capture, the capture step tells`;
  }
  const { holds, note } = loopbackOfBuild(build);
  if (!holds) throw new StepFailure(`${system}: ${note}`, 'update Windows (Settings, Windows Update) to version 2004 or later');
  return `${system}, ${node}: ${note}`;
}

function distribution() {
  try {
    return /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(fs.readFileSync('/etc/os-release', 'utf8'))?.[1] ?? null;
  } catch {
    return null;
  }
}

function linuxPlatform(node) {
  const glibc = process.report.getReport().header.glibcVersionRuntime;
  const parts = [`Linux ${os.release()} ${process.arch}`, distribution(), glibc && `glibc ${glibc}`, node];
  return parts.filter(Boolean).join(', ');
}

/** The platform step: one line, or a StepFailure. */
function checkPlatform() {
  const node = `Node.js ${process.versions.node}`;
  if (process.platform === 'win32') return windowsPlatform(node);
  if (process.platform === 'linux') return linuxPlatform(node);
  throw new StepFailure(`${process.platform} ${os.release()}: not supported`, 'record on Windows 10 version 2004 or later, or on Linux');
}

// Where libpulse looks for the server, as the module does: PULSE_SERVER, else the user's runtime
// folder.
function serverLookup() {
  if (process.env.PULSE_SERVER) return `PULSE_SERVER is ${process.env.PULSE_SERVER}`;
  if (process.env.XDG_RUNTIME_DIR) return `at ${path.join(process.env.XDG_RUNTIME_DIR, 'pulse', 'native')}; PULSE_SERVER is not set`;
  return 'PULSE_SERVER and XDG_RUNTIME_DIR are not set';
}

const SERVER_ADVICE = 'start the desktop\'s sound server (PulseAudio, or PipeWire with pipewire-pulse), or run as ' +
  'the desktop\'s user with its XDG_RUNTIME_DIR, or set PULSE_SERVER; on a headless machine: pulseaudio --start';

const plural = (count, noun) => `${count} ${noun}${count === 1 ? '' : 's'}`;

function describeServer({ name, version, address, outputs }) {
  if (outputs === 0) {
    throw new StepFailure(`${name} ${version} at ${address} has no output (sink)`,
      'give it one: connect a sound device, or pactl load-module module-null-sink');
  }
  return `${name} ${version} at ${address}, ${plural(outputs, 'output')}`;
}

function describeWindowsAudio({ outputs }) {
  if (outputs === 0) {
    throw new StepFailure('the audio service has no active output device',
      'connect or enable one (Settings, System, Sound): an application plays, and is recorded, only while there is one');
  }
  return `the audio service answers, ${plural(outputs, 'active output device')}`;
}

/** The sound server (Linux) or audio service (Windows) step, through the session module. */
async function checkAudioService(sessions) {
  let service;
  try {
    service = await sessions.describeAudioService();
  } catch (error) {
    if (process.platform !== 'linux') {
      throw new StepFailure(`the audio service cannot be asked: ${error.message}`,
        'make sure the Windows Audio service runs (services.msc), then try again');
    }
    throw new StepFailure(`${error.message} (${serverLookup()})`, SERVER_ADVICE);
  }
  return process.platform === 'linux' ? describeServer(service) : describeWindowsAudio(service);
}

module.exports = { checkPlatform, checkAudioService, loopbackOfBuild, underWine, SERVER_ADVICE, FIRST_BUILD };
