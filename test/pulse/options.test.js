'use strict';
// The stream API's capture options on the real engine: exclude, several captures at once, and the
// formats, each recorded from players that are child processes and compared with parec.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { playTone, playerCommand, shell, stopAll, sleep } = require('./helpers/audio');
const { captureFor, startCapture, startParec } = require('./helpers/capture');
const { sinkInputOf } = require('../../scripts/pulse-server');
const signal = require('./helpers/signal');

after(stopAll);

// One channel as fractions of full scale, from s16 or f32 interleaved samples.
function channelOf({ samples, format }, index) {
  const scale = format.sampleFormat === 'f32' ? 1 : 32768;
  const out = new Float64Array(samples.length / format.channels);
  for (let f = 0; f < out.length; f++) out[f] = samples[f * format.channels + index] / scale;
  return out;
}

// The part from the first to the last sample that is not silence.
function soundingPart(values) {
  let first = 0;
  while (first < values.length && values[first] === 0) first++;
  let end = values.length;
  while (end > first && values[end - 1] === 0) end--;
  return values.subarray(first, end);
}

test('several captures at once, of different players and of one player included and excluded, each hears only its own', async () => {
  const low = playTone(440, 3, { amplitude: 0.4 });
  const high = playTone(1000, 3, { amplitude: 0.4 });
  await sleep(300);
  const cases = [
    { name: 'the low player', options: { pid: low.pid }, hears: 440, not: 1000 },
    { name: 'the high player', options: { pid: high.pid }, hears: 1000, not: 440 },
    { name: 'all but the low player', options: { pid: low.pid, mode: 'exclude' }, hears: 1000, not: 440 },
    { name: 'all but the high player', options: { pid: high.pid, mode: 'exclude' }, hears: 440, not: 1000 },
  ];
  const recordings = await Promise.all(cases.map((c) => captureFor(c.options, 1000)));
  cases.forEach((c, i) => {
    const left = soundingPart(channelOf(recordings[i], 0));
    assert.ok(left.length > 48000 * 0.7, `${c.name}: only ${left.length} frames of sound`);
    const level = signal.amplitudeAt(left, c.hears);
    assert.ok(Math.abs(level - 0.4) < 0.04, `${c.name}: its tone at ${level}, expected 0.4`);
    const other = signal.amplitudeAt(left, c.not);
    assert.ok(other < 0.004, `${c.name}: the other tone is in it at ${other}`);
  });
  await stopAll();
});

// On PulseAudio the captures of a process share one connection: the one that goes on keeps its
// news of new streams and its monitors.
test('a capture hears a stream that starts after another capture of the process has stopped', async () => {
  const other = playTone(1000, 3, { amplitude: 0.4 });
  const later = shell(`sleep 0.8; ${playerCommand(440, 1.2, 0.4)}`);
  await sleep(200);
  const first = await startCapture({ pid: other.pid });
  const second = await startCapture({ pid: later.pid });
  await sleep(300);
  await first.stop();
  await sleep(1800);
  const left = soundingPart(channelOf(await second.stop(), 0));
  assert.ok(left.length > 48000, `only ${left.length} frames of sound`);
  const level = signal.amplitudeAt(left, 440);
  assert.ok(Math.abs(level - 0.4) < 0.04, `its tone at ${level}, expected 0.4`);
  assert.ok(signal.amplitudeAt(left, 1000) < 0.004, 'the other capture\'s tone is in it');
  await stopAll();
});

// The engine asks the server for each rate; parec of the same stream asks the same, in stereo.
// Mono is the mean of the two channels on every server (PipeWire's own down-mix keeps the power,
// PulseAudio's averages).
test('records in the format asked for, as parec records the same stream in it', async (t) => {
  const cases = [
    { sampleRate: 16000, channels: 1 },
    { sampleRate: 48000, channels: 2, sampleFormat: 'f32' },
    { sampleRate: 44100, channels: 2, sampleFormat: 'f32' },
    { sampleRate: 8000, channels: 1, sampleFormat: 's16' },
  ];
  for (const options of cases) {
    await t.test(JSON.stringify(options), async () => {
      const player = playTone(440, 2.5, { amplitude: 0.5 });
      try {
        const sinkInput = await sinkInputOf(player.pid);
        const parec = startParec({ rate: options.sampleRate, channels: 2, monitorStream: sinkInput });
        const recording = await captureFor({ pid: player.pid, ...options }, 1200);
        const reference = await parec.stop();
        const sampleFormat = options.sampleFormat ?? 's16';
        assert.deepEqual(recording.format, { sampleRate: options.sampleRate, channels: options.channels,
          bits: sampleFormat === 'f32' ? 32 : 16, sampleFormat });
        const ours = soundingPart(channelOf(recording, 0));
        const stereo = { samples: reference.samples, format: { ...recording.format, channels: 2, sampleFormat: 's16' } };
        const [left, right] = [0, 1].map((channel) => channelOf(stereo, channel));
        const theirs = soundingPart(left.map((value, f) => (value + right[f]) / 2));
        assert.ok(ours.length > options.sampleRate * 0.8, `${ours.length} frames of sound in 1.2 s`);
        const rate = options.sampleRate;
        const hz = signal.zeroCrossingFrequency(ours, rate);
        assert.ok(Math.abs(hz - 440) < 440 * 0.01, `frequency ${hz} Hz`);
        assert.ok(Math.abs(hz - signal.zeroCrossingFrequency(theirs, rate)) < 440 * 0.01, 'parec hears another frequency');
        const level = signal.amplitudeAt(ours, 440, rate);
        const parecLevel = signal.amplitudeAt(theirs, 440, rate);
        assert.ok(Math.abs(level - parecLevel) < 0.01, `level ${level}, parec's ${parecLevel}`);
        assert.ok(Math.abs(level - 0.5) < 0.03, `level ${level}, expected 0.5`);
        if (options.channels === 2) assert.deepEqual(channelOf(recording, 1), channelOf(recording, 0));
      } finally {
        await stopAll();
      }
    });
  }
});
