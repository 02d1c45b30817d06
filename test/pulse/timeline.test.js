'use strict';
// The recording's time against the server's, beside parec recording the same player: a stalled
// server adds nothing, a pause lasts as long as it lasted, a move to another sink loses at most
// about a packet. The player counts its frames, so that what was lost or inserted can be counted.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const addon = require('../..');
const { sinkInputOf } = require('../../scripts/pulse-server');
const { sleep } = require('./helpers/audio');
const { playCounter } = require('./helpers/counter-player');

const RATE = 48000;
const PERIOD = 30000; // the counter's values: 1 .. PERIOD
const PACKET_FRAMES = 480;
const POLL_MS = 20;
const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');

// parec on the player's sink input, from now until stop(): its frames and the wall time.
function startParec(sinkInput) {
  const started = performance.now();
  const parec = spawn('parec', [`--monitor-stream=${sinkInput}`, '--raw', '--format=s16le',
    `--rate=${RATE}`, '--channels=2', '--latency-msec=10'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const chunks = [];
  parec.stdout.on('data', (chunk) => chunks.push(chunk));
  return {
    stop() {
      const wallMs = performance.now() - started;
      parec.kill();
      return { wallMs, samples: toSamples(Buffer.concat(chunks)) };
    },
  };
}

function toSamples(bytes) {
  const whole = bytes.subarray(0, bytes.length - (bytes.length % 4));
  return new Int16Array(whole.buffer.slice(whole.byteOffset, whole.byteOffset + whole.length));
}

// Records pid for ms with the module, running each action at its time.
async function recordWith(pid, ms, actions) {
  const chunks = [];
  const started = performance.now();
  addon.startCapture(pid);
  let wallMs;
  try {
    const pending = actions.map(({ atMs, run }) => sleep(atMs).then(run));
    while (performance.now() - started < ms) {
      await sleep(POLL_MS);
      const chunk = addon.readSamples();
      if (chunk !== null) chunks.push(chunk);
    }
    await Promise.all(pending);
  } finally {
    wallMs = performance.now() - started;
    addon.stopCapture();
  }
  return { wallMs, samples: toSamples(Buffer.concat(chunks)) };
}

// Within the counted part of a recording: frames the counter skipped (lost), silent frames
// (inserted), and the length less the wall time, in ms.
function account({ wallMs, samples }) {
  const frames = samples.length / 2;
  let skipped = 0;
  let silent = 0;
  let previous = null;
  let pendingSilence = 0;
  for (let f = 0; f < frames; f++) {
    const value = samples[2 * f];
    if (value === 0) {
      if (previous !== null) pendingSilence++;
      continue;
    }
    if (previous !== null) {
      skipped += (value - previous - 1 + PERIOD) % PERIOD;
      silent += pendingSilence;
    }
    pendingSilence = 0;
    previous = value;
  }
  return { skipped, silent, excessMs: (frames / RATE) * 1000 - wallMs };
}

// Records the counting player with the module and parec at once, while scenario acts on it.
async function beside(t, scenario, { ms = 3000, actions }) {
  const player = await playCounter(ms / 1000 + 2);
  const sinkInput = await sinkInputOf(player.pid);
  const parec = startParec(sinkInput);
  const module = account(await recordWith(player.pid, ms, actions(player, sinkInput)));
  const reference = account(parec.stop());
  player.kill('SIGKILL');
  const say = (who, a) => `${who}: length - wall ${a.excessMs.toFixed(0)} ms, ` +
    `${(a.skipped / 48).toFixed(1)} ms lost, ${(a.silent / 48).toFixed(1)} ms silence inserted`;
  t.diagnostic(`${soundServer.name}, ${scenario}: ${say('module', module)}; ${say('parec', reference)}`);
  return { module, parec: reference };
}

function serverPids() {
  return soundServer.pids ? [soundServer.pids.pipewire, soundServer.pids.pulse] : [soundServer.pid];
}

test('a server that stalls for a second adds no time to the recording', { skip: !soundServer.pid }, async (t) => {
  const stall = (signal) => () => serverPids().forEach((pid) => process.kill(pid, signal));
  const { module, parec } = await beside(t, '1 s stall', {
    actions: () => [{ atMs: 800, run: stall('SIGSTOP') }, { atMs: 1800, run: stall('SIGCONT') }],
  });
  assert.ok(Math.abs(module.excessMs) < 100, `the recording is ${module.excessMs} ms off the time the capture lasted`);
  // PulseAudio plays the stalled time when it goes on, and parec has it all; PipeWire's graph
  // stops with the server and goes on where it was, and parec's frames keep no time for it.
  if (soundServer.name === 'pulseaudio') {
    assert.ok(Math.abs(module.excessMs - parec.excessMs) < 200, `${module.excessMs} ms against parec's ${parec.excessMs} ms`);
  }
});

test('a pause lasts in the recording as long as it lasted', async (t) => {
  const pauses = [[500, 800], [1200, 1500], [1900, 2200]];
  const { module, parec } = await beside(t, '3 pauses of 300 ms', {
    actions: (player) => pauses.flatMap(([from, to]) => [
      { atMs: from, run: () => player.kill('SIGUSR1') },
      { atMs: to, run: () => player.kill('SIGUSR2') },
    ]),
  });
  // What the server drops at a cork (PipeWire drops what the player had buffered) parec loses too.
  // PipeWire may also drop one quantum (256 frames) of one monitor of a stream at a resume, and
  // not of another: parec, recording the same stream, loses it as often when it is the second.
  const quanta = soundServer.name === 'pipewire' ? pauses.length * 256 : 0;
  assert.ok(module.skipped <= parec.skipped + quanta, `${module.skipped} frames lost, parec lost ${parec.skipped}`);
  const silentMs = module.silent / 48;
  assert.ok(Math.abs(silentMs - 900) < 3 * 40, `${silentMs} ms of silence for 900 ms of pauses`);
  assert.ok(Math.abs(module.excessMs) < 150, `the recording is off the wall time by ${module.excessMs} ms`);
});

test('a move to another sink loses at most about a packet', async (t) => {
  const pactl = (...args) => execFileSync('pactl', args).toString().trim();
  const other = pactl('load-module', 'module-null-sink', 'sink_name=vrin_other', 'rate=48000', 'norewinds=1');
  try {
    const { module } = await beside(t, 'sink move', {
      actions: (player, sinkInput) => [{ atMs: 1200, run: () => pactl('move-sink-input', String(sinkInput), 'vrin_other') }],
    });
    // The player's time the recording lost: what the counter skipped less the silence in its
    // place. PulseAudio may also hold the player for some 20 ms while it moves it: then there is
    // more silence than the counter skipped, and the length still follows the wall time.
    const lostFrames = module.skipped - module.silent;
    assert.ok(lostFrames <= 2 * PACKET_FRAMES, `${lostFrames / 48} ms of the player's time lost with the move`);
    assert.ok(-lostFrames <= 3 * PACKET_FRAMES, `${-lostFrames / 48} ms more silence than the move skipped`);
    assert.ok(Math.abs(module.excessMs) < 150, `the recording is off the wall time by ${module.excessMs} ms`);
  } finally {
    pactl('unload-module', other);
  }
});
