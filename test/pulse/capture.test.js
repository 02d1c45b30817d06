'use strict';
// The user-facing module on the real engine, against a running PulseAudio-protocol server
// (PULSE_SERVER): a child process plays a known tone, the module records it by pid.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const addon = require('../..');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { playTone, playerCommand, shell, stopAll, record, sleep } = require('./helpers/audio');
const { sinkInputOf } = require('../../scripts/pulse-server');
const signal = require('./helpers/signal');

const PACKET_FRAMES = 480;
const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');
const onPipeWire = soundServer.name === 'pipewire';

after(stopAll);

// The part of a recording where the tone sounds, checked for continuity on the way.
function soundingPart(samples) {
  const span = signal.soundingSpan(samples);
  assert.ok(span, 'the recording holds no sound at all');
  assert.ok(signal.longestSilence(samples, span) <= PACKET_FRAMES,
    `a gap of ${signal.longestSilence(samples, span)} frames inside the sound`);
  return signal.frames(samples, span.first, span.end);
}

function assertTone(part, hz, amplitude) {
  const left = signal.channel(part, 0);
  const right = signal.channel(part, 1);
  assert.deepEqual(right, left, 'both channels carry the tone');
  const measured = signal.zeroCrossingFrequency(left);
  assert.ok(Math.abs(measured - hz) < hz * 0.02, `frequency ${measured} Hz, expected ${hz} Hz`);
  const level = signal.amplitudeAt(left, hz);
  assert.ok(Math.abs(level - amplitude) < amplitude * 0.1, `amplitude ${level}, expected ${amplitude}`);
}

test('records the tone a child process plays: its frequency, level and no gap', async () => {
  const player = playTone(440, 3, { amplitude: 0.5 });
  await sleep(300);
  const { format, samples } = await record(addon, player.pid, 1500);
  assert.deepEqual(format, { sampleRate: 48000, channels: 2, bits: 16 });
  const part = soundingPart(samples);
  assert.ok(part.length / 2 > 48000, `only ${part.length / 2} frames of sound in 1.5 s`);
  assertTone(part, 440, 0.5);
  await stopAll();
});

test('of two children playing at once, records the chosen one only', async () => {
  const low = playTone(440, 3, { amplitude: 0.4 });
  const high = playTone(1000, 3, { amplitude: 0.4 });
  await sleep(300);
  for (const [chosen, hz, otherHz] of [[low, 440, 1000], [high, 1000, 440]]) {
    const { samples } = await record(addon, chosen.pid, 800);
    const part = soundingPart(samples);
    assertTone(part, hz, 0.4);
    const other = signal.amplitudeAt(signal.channel(part, 0), otherHz);
    assert.ok(other < 0.004, `the other child's tone is in the recording (amplitude ${other})`);
  }
  await stopAll();
});

test('sums the players of one tree, saturating where the sum clips', async () => {
  // Two children of one shell at 0.6 of full scale each: where their peaks meet, the sum clips.
  const tree = shell(`${playerCommand(300, 3, 0.6)} & ${playerCommand(500, 3, 0.6)} & wait`);
  await sleep(300);
  const { samples } = await record(addon, tree.pid, 1200);
  const part = soundingPart(samples);
  const left = signal.channel(part, 0);
  for (const hz of [300, 500]) {
    const level = signal.amplitudeAt(left, hz);
    assert.ok(Math.abs(level - 0.6) < 0.1, `the ${hz} Hz player at ${level}, expected 0.6`);
  }
  assert.ok(part.includes(32767) && part.includes(-32768), 'the sum never reached full scale');
  // Wrapping around instead of saturating jumps from one end of the range to the other; the
  // largest honest step is a player's monitor starting mid-wave (at most its 0.6).
  let largestStep = 0;
  for (let i = 1; i < left.length; i++) largestStep = Math.max(largestStep, Math.abs(left[i] - left[i - 1]));
  assert.ok(largestStep < 1, `a step of ${largestStep} of full scale: the sum wrapped around`);
  await stopAll();
});

test('records a player that the given process starts as its child', async () => {
  // `; :` keeps the shell from replacing itself with the player.
  const parent = shell(`${playerCommand(660, 3)}; :`);
  await sleep(300);
  const { samples } = await record(addon, parent.pid, 1000);
  assertTone(soundingPart(samples), 660, 0.5);
  await stopAll();
});

// Players as the desktop has them: through the PulseAudio API (pacat), and PipeWire's own
// (pw-play), whose pid the server gives on its client only. Each directly, and started through
// a launcher that exits (the double fork), so that the player is reparented before its stream
// appears: a launcher that leads its own process group and exits at once, and one in the
// caller's group that lives 50 ms after starting the player.
test('records PipeWire-native players and players whose launcher has exited', async (t) => {
  const pacat = (hz) => (file) => playerCommand(hz, 3).replace(/'[^']*\.raw'/, `'${file}'`);
  const pwPlay = (file) => `pw-play '${file}'`;
  const atOnce = (player) => `(${player} &)`;
  // The player's stream appears after the launcher has gone.
  const lingering = (player) => `(sh -c "sleep 0.2; exec ${player.replace(/'/g, '')}" & sleep 0.05)`;
  const cases = [
    { name: 'pacat, launcher leading its group, exits at once', hz: 620, player: pacat(620), launch: atOnce, own: true },
    { name: 'pacat, launcher exits 50 ms after', hz: 630, player: pacat(630), launch: lingering },
    { name: 'pw-play', native: true, hz: 740, player: pwPlay, launch: (player) => `exec ${player}` },
    { name: 'pw-play, launcher leading its group, exits at once', native: true, hz: 820, player: pwPlay, launch: atOnce, own: true },
    { name: 'pw-play, launcher exits 50 ms after', native: true, hz: 830, player: pwPlay, launch: lingering },
  ];
  for (const c of cases) {
    if (c.native && !onPipeWire) continue;
    const file = toneFileFor(c.hz, !c.native);
    const script = `sleep 0.3; ${c.launch(c.player(file))}`;
    const launcher = spawn('sh', ['-c', script], { stdio: 'ignore', detached: Boolean(c.own) });
    let samples;
    try {
      ({ samples } = await record(addon, launcher.pid, 1500));
    } finally {
      killPlayersOf(file);
    }
    const span = signal.soundingSpan(samples);
    t.diagnostic(`${soundServer.name}, ${c.name}: ${span ? ((span.end - span.first) / 48).toFixed(0) : 0} ms of sound in 1500 ms`);
    assert.ok(span, `${c.name}: not recorded`);
    assertTone(soundingPart(samples), c.hz, 0.5);
  }
});

// A tone file of this test's own, so that its players can be told apart from any other.
function toneFileFor(hz, raw) {
  const file = path.join(os.tmpdir(), `vrin-launched-${process.pid}-${hz}.${raw ? 'raw' : 'wav'}`);
  const format = raw ? ['-t', 'raw', '-e', 'signed-integer'] : [];
  execFileSync('sox', ['-D', '-n', '-r', '48000', '-c', '2', '-b', '16', ...format, file, 'synth', '3', 'sine', String(hz), 'vol', '0.5']);
  after(() => fs.rmSync(file, { force: true }));
  return file;
}

// Ends the processes, by pid, whose command line names the file.
function killPlayersOf(file) {
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(file)) process.kill(Number(pid), 'SIGKILL');
    } catch {
      // gone, or not ours to read
    }
  }
}

test('picks up a player that starts after startCapture, silence coming until then', async () => {
  const delayMs = 700;
  const late = shell(`sleep ${delayMs / 1000}; exec ${playerCommand(550, 3)}`);
  const { samples } = await record(addon, late.pid, 1800);
  const span = signal.soundingSpan(samples);
  assert.ok(span, 'the late player was not picked up');
  // Silent packets kept the stream going before the player appeared.
  assert.ok(span.first > (signal.RATE * delayMs) / 1000 / 2,
    `only ${span.first} frames of silence before a player that started after ${delayMs} ms`);
  assertTone(soundingPart(samples), 550, 0.5);
  await stopAll();
});

test('goes on with silence, without error, when the player exits mid-capture', async () => {
  const player = playTone(440, 0.6);
  await sleep(100);
  const { samples } = await record(addon, player.pid, 1800);
  assert.equal(await player.exited, 0, 'the player finished its tone');
  const span = signal.soundingSpan(samples);
  assert.ok(span, 'the tone was not recorded');
  assertTone(soundingPart(samples), 440, 0.5);
  const silenceAfter = samples.length / 2 - span.end;
  assert.ok(silenceAfter > signal.RATE / 2, `only ${silenceAfter} frames of silence after the end`);
});

test('follows a player moved to another sink', async () => {
  const pactl = (...args) => execFileSync('pactl', args).toString().trim();
  const other = pactl('load-module', 'module-null-sink', 'sink_name=vrin_other', 'rate=48000', 'norewinds=1');
  try {
    const player = playTone(440, 4);
    const sinkInput = await sinkInputOf(player.pid);
    const recording = record(addon, player.pid, 1600);
    await sleep(600);
    pactl('move-sink-input', String(sinkInput), 'vrin_other');
    const { samples } = await recording;
    // The last half second, well after the move, still holds the tone.
    const tail = signal.frames(samples, samples.length / 2 - signal.RATE / 2, samples.length / 2);
    assert.ok(signal.amplitudeAt(signal.channel(tail, 0), 440) > 0.45, 'the tone was lost with the move');
  } finally {
    await stopAll();
    pactl('unload-module', other);
  }
});

test('a process that plays nothing yields silence while others play', async () => {
  playTone(440, 3);
  const quiet = spawn('sleep', ['10']);
  await sleep(300);
  const { samples } = await record(addon, quiet.pid, 600);
  quiet.kill();
  assert.ok(samples.length > 0, 'silent packets keep coming');
  assert.equal(signal.soundingSpan(samples), null, 'another process is in the recording');
  await stopAll();
});
