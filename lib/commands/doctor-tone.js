'use strict';
// The doctor's last step: a tone that a child process plays, recorded by that process's pid and
// judged by its level and frequency.
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { setTimeout: delay } = require('node:timers/promises');
const { dbfs, measureLevels } = require('../level.js');
const { openCaptureStream } = require('../stream.js');
const { wavHeader } = require('../wav.js');
const { FIRST_BUILD, SERVER_ADVICE, underWine } = require('./doctor-system.js');
const { StepFailure } = require('./errors.js');
const { startFailure } = require('./start.js');

// -12 dBFS: audible on a desktop, not loud. Longer than any start takes, shorter than a bother.
const TONE = Object.freeze({ hz: 440, amplitude: 0.25, seconds: 2 });
const FORMAT = Object.freeze({ sampleRate: 48000, channels: 2, bits: 16, sampleFormat: 's16' });
const RAMP_SECONDS = 0.01;
// How much of the tone is measured; less than the least is no measurement. A player that has
// not played by the time the listening ends has failed (PowerShell starts in a second or two).
const HEARD_MS = 500;
const LEAST_HEARD_MS = 200;
const LISTEN_MS = 10000;
// A sample above -40 dBFS is sound; heard, the tone's RMS must be above -45 dBFS.
const SOUNDING = 0.01 * 32768;
const QUIETEST_DB = -45;
const FREQUENCY_TOLERANCE = 0.02;
// How long a player that is gone may take to say so.
const EXIT_WAIT_MS = 1000;
// The hint of a Windows audio service that is stopped.
const AUDCLNT_E_SERVICE_NOT_RUNNING = 0x88890010;

/** The tone as a WAV file's bytes, ramped in and out so that it starts and ends without a click. */
function toneWav() {
  const frames = Math.round(TONE.seconds * FORMAT.sampleRate);
  const ramp = RAMP_SECONDS * FORMAT.sampleRate;
  const samples = new Int16Array(frames * FORMAT.channels);
  for (let frame = 0; frame < frames; frame++) {
    const gain = Math.min(1, frame / ramp, (frames - 1 - frame) / ramp);
    const value = Math.round(gain * TONE.amplitude * 32767 * Math.sin((2 * Math.PI * TONE.hz * frame) / FORMAT.sampleRate));
    samples.fill(value, frame * FORMAT.channels, (frame + 1) * FORMAT.channels);
  }
  const pcm = Buffer.from(samples.buffer);
  return Buffer.concat([wavHeader(FORMAT, pcm.length), pcm]);
}

function onPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter).filter(Boolean)) {
    const file = path.join(folder, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // not in this folder
    }
  }
  return null;
}

// PowerShell's SoundPlayer plays through the system's own sound path, in PowerShell's process.
function windowsPlayer(file) {
  const command = path.join(process.env.SystemRoot || 'C:\\Windows', 'System32', 'WindowsPowerShell', 'v1.0', 'powershell.exe');
  if (!fs.existsSync(command)) {
    throw new StepFailure(`no player for the test tone: ${command} is missing`, 'install Windows PowerShell, which Windows has by default');
  }
  const script = `(New-Object System.Media.SoundPlayer '${file.replaceAll("'", "''")}').PlaySync()`;
  return { name: 'powershell.exe', command, args: ['-NoProfile', '-NonInteractive', '-Command', script] };
}

// On Linux a player of the sound server: PulseAudio's, else PipeWire's own.
function linuxPlayer(file) {
  for (const name of ['paplay', 'pw-play']) {
    const command = onPath(name);
    if (command) return { name, command, args: [file] };
  }
  throw new StepFailure('no player for the test tone: neither paplay nor pw-play is on PATH',
    'install one: pulseaudio-utils has paplay, pipewire-bin pw-play (Debian and Ubuntu names)');
}

/** The player of the tone file: `{ name, command, args }`. */
function systemPlayer(file) {
  return process.platform === 'win32' ? windowsPlayer(file) : linuxPlayer(file);
}

// Resolves once the player runs; its end, status and last words are kept for the verdict.
async function startPlayer({ name, command, args }) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'], windowsHide: true });
  const player = { name, child, startedAt: performance.now(), said: '', status: null };
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => (player.said = (player.said + text).slice(-500)));
  player.exited = once(child, 'exit').then(([code, signal]) => (player.status = signal || code));
  try {
    await once(child, 'spawn');
  } catch (error) {
    throw new StepFailure(`cannot start ${name}: ${error.message}`, `make sure ${command} can run`);
  }
  return player;
}

async function stopPlayer(player) {
  if (player.status === null) player.child.kill();
  await player.exited;
}

// What to do about a capture that does not start or goes wrong.
function captureAdvice(error) {
  if (process.platform === 'linux') {
    const serverGone = ['ERR_NO_SOUND_SERVER', 'ERR_ACTIVATION_FAILED', 'ERR_CAPTURE_LOST'].includes(error.code);
    return serverGone ? SERVER_ADVICE : 'report it, with this output';
  }
  if (error.hresult === AUDCLNT_E_SERVICE_NOT_RUNNING) return 'start the Windows Audio service (services.msc), then try again';
  if (/^ERR_ACTIVATION_/.test(error.code) && underWine()) {
    return 'Wine\'s own audio engine has no process-loopback capture: record the program from Linux instead, with ' +
      'this package\'s Linux build (a Wine program plays through the sound server in a process of its own)';
  }
  if (/^ERR_ACTIVATION_/.test(error.code)) {
    return `process-loopback capture needs Windows 10 version 2004 (build ${FIRST_BUILD}) or later with its updates: update Windows`;
  }
  return 'report it, with this output';
}

async function openCapture(player, captureModule, signal) {
  const pid = player.child.pid;
  const startedAt = performance.now();
  try {
    const stream = await openCaptureStream(pid, { ...(captureModule && { native: captureModule }), signal,
      sampleRate: FORMAT.sampleRate, channels: FORMAT.channels, sampleFormat: FORMAT.sampleFormat });
    return { stream, startMs: performance.now() - startedAt };
  } catch (error) {
    // A player that ended at once is what failed, not the capture of it.
    if (error.code === 'ERR_NO_SUCH_PROCESS') {
      await Promise.race([player.exited, delay(EXIT_WAIT_MS)]);
      if (player.status !== null) throw nothingHeard(player);
    }
    throw new StepFailure(startFailure(error, pid).message, captureAdvice(error));
  }
}

function firstSoundingFrame(chunk) {
  for (let at = 0; at + 2 <= chunk.length; at += 2) {
    if (Math.abs(chunk.readInt16LE(at)) > SOUNDING) return Math.floor(at / (2 * FORMAT.channels));
  }
  return -1;
}

// From the first sound on, HEARD_MS of the recording, or what came before the player ended or
// the listening's time ran out.
async function listen(stream) {
  const frameBytes = (FORMAT.channels * FORMAT.bits) / 8;
  const wanted = Math.round((HEARD_MS / 1000) * FORMAT.sampleRate) * frameBytes;
  const heard = [];
  let bytes = 0;
  let firstAt = null;
  try {
    for await (const chunk of stream) {
      const from = bytes === 0 ? firstSoundingFrame(chunk) : 0;
      if (from < 0) continue;
      firstAt ??= performance.now();
      heard.push(chunk.subarray(from * frameBytes));
      bytes += chunk.length - from * frameBytes;
      if (bytes >= wanted) break;
    }
  } catch (error) {
    if (error.code !== 'ABORT_ERR') throw new StepFailure(`the capture failed: ${error.message}`, captureAdvice(error));
  }
  return { pcm: Buffer.concat(heard).subarray(0, wanted), firstAt };
}

// The frequency of the first channel by its rising zero crossings.
function frequencyOf(pcm) {
  const frameBytes = 2 * FORMAT.channels;
  const crossings = [];
  let previous = 0;
  for (let frame = 0; frame < pcm.length / frameBytes; frame++) {
    const sample = pcm.readInt16LE(frame * frameBytes);
    if (previous < 0 && sample >= 0) crossings.push(frame);
    previous = sample;
  }
  if (crossings.length < 2) return 0;
  return ((crossings.length - 1) * FORMAT.sampleRate) / (crossings[crossings.length - 1] - crossings[0]);
}

const decibels = (value) => `${value.toFixed(1)} dBFS`;

function unheardAdvice({ name }) {
  const where = process.platform === 'linux' ? 'its stream is not muted (pactl list sink-inputs)' : `${name} is not muted in the volume mixer`;
  return `check that ${where} and that it plays through the system's sound`;
}

function nothingHeard(player) {
  const { name, status, said } = player;
  const what = `nothing of ${name}'s tone (pid ${player.child.pid}) was heard`;
  if (status === null) return new StepFailure(`${what} within ${LISTEN_MS / 1000} s`, unheardAdvice(player));
  if (status === 0) return new StepFailure(`${what} while it played`, unheardAdvice(player));
  const words = said.trim().split('\n').pop();
  return new StepFailure(`${name} ended (${status}) before its tone was heard${words ? `: ${words}` : ''}`,
    `make ${name} play on this machine: it should play the tone when run alone`);
}

// The tone heard, as the player played it: a `{ detail }` line, or a StepFailure.
function judge({ pcm, firstAt }, player, startMs) {
  const heardMs = (pcm.length / (2 * FORMAT.channels) / FORMAT.sampleRate) * 1000;
  if (heardMs < LEAST_HEARD_MS) {
    if (heardMs === 0) throw nothingHeard(player);
    throw new StepFailure(`heard only ${Math.round(heardMs)} ms of ${player.name}'s tone`, unheardAdvice(player));
  }
  const [{ peak, rms }] = measureLevels(pcm, FORMAT);
  const hz = frequencyOf(pcm);
  const played = `${TONE.hz} Hz at ${decibels(dbfs(TONE.amplitude))}`;
  const heard = `${hz.toFixed(1)} Hz at ${decibels(peak)}`;
  if (Math.abs(hz - TONE.hz) > TONE.hz * FREQUENCY_TOLERANCE) {
    throw new StepFailure(`heard ${heard}, but ${player.name} played ${played}`,
      'the recording holds another sound than the player\'s: report it, with this output');
  }
  if (rms < QUIETEST_DB) {
    throw new StepFailure(`heard ${player.name}'s tone at ${decibels(rms)} RMS only`, `turn ${player.name}'s volume up in the mixer`);
  }
  const after = Math.round(firstAt - player.startedAt);
  return `${player.name} (pid ${player.child.pid}) played ${played}; heard ${heard}, ${after} ms after it started; ` +
    `the capture's start took ${Math.round(startMs)} ms`;
}

/**
 * The capture step. `choosePlayer(file)` gives the player (`{ name, command, args }`), by
 * default the system's; `captureModule` the capture streams' `native` option.
 */
async function checkToneCapture({ captureModule, choosePlayer = systemPlayer }) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-doctor-'));
  try {
    const file = path.join(folder, 'tone.wav');
    fs.writeFileSync(file, toneWav());
    const player = await startPlayer(choosePlayer(file));
    try {
      const { stream, startMs } = await openCapture(player, captureModule, AbortSignal.timeout(LISTEN_MS));
      try {
        return judge(await listen(stream), player, startMs);
      } finally {
        stream.destroy();
      }
    } finally {
      await stopPlayer(player);
    }
  } finally {
    // Windows may hold the file a moment after its player ended.
    fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
  }
}

module.exports = { checkToneCapture, TONE };
