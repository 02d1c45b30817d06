'use strict';
// The stream API's time on the real engine, beside parec of the sink's monitor, which hears
// everything the sink plays from its first frame: where the capture puts a sound (its startTime
// plus the frames before it), and that a pause, or a player that exits and another that
// starts in the tree, keeps the recording as long as the time that passed.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { sleep } = require('./helpers/audio');
const { startPlayer } = require('./helpers/player');
const { startCapture, startParec } = require('./helpers/capture');

const RATE = 48000;
const SINK_MONITOR = 'vrin_null.monitor';
const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-time-'));
const children = new Set();
after(() => {
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(folder, { recursive: true, force: true });
});

// Raw s16 stereo: silence, then a tone.
function soundFile(name, silentMs, toneMs, hz) {
  const file = path.join(folder, `${name}.raw`);
  const silent = (silentMs * RATE) / 1000;
  const frames = silent + (toneMs * RATE) / 1000;
  const pcm = Buffer.alloc(frames * 4);
  for (let f = silent; f < frames; f++) {
    const value = Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * hz * (f - silent + 1)) / RATE));
    pcm.writeInt16LE(value, 4 * f);
    pcm.writeInt16LE(value, 4 * f + 2);
  }
  fs.writeFileSync(file, pcm);
  return file;
}

const pacat = (file) => `pacat --raw --format=s16le --rate=${RATE} --channels=2 --latency-msec=30 '${file}'`;

function shell(script) {
  const child = spawn('sh', ['-c', script], { stdio: 'ignore' });
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

// The frames where sound starts after at least 100 ms of silence, and where each such sound ends.
function soundsIn(samples) {
  const sounds = [];
  let quiet = Infinity;
  for (let f = 0; f < samples.length / 2; f++) {
    if (samples[2 * f] === 0) {
      quiet++;
      continue;
    }
    if (quiet > RATE / 10) sounds.push({ start: f, end: f + 1 });
    else if (sounds.length) sounds[sounds.length - 1].end = f + 1;
    quiet = 0;
  }
  return sounds;
}

const msAt = (recording, frame) => recording.origin + (frame / RATE) * 1000;

test('a sound is where parec of the sink\'s monitor hears it, from the stream\'s startTime', async (t) => {
  const file = soundFile('onset', 400, 300, 440);
  const parec = startParec({ device: SINK_MONITOR });
  await sleep(200);
  const player = shell(`exec ${pacat(file)}`);
  const capture = await startCapture({ pid: player.pid });
  await sleep(1200);
  const ours = await capture.stop();
  const theirs = await parec.stop();
  const [sound] = soundsIn(ours.samples);
  const [reference] = soundsIn(theirs.samples);
  assert.ok(sound && reference, 'the sound was not heard');
  const offMs = msAt(ours, sound.start) - msAt(theirs, reference.start);
  t.diagnostic(`the sound starts ${offMs.toFixed(1)} ms off parec's`);
  assert.ok(Math.abs(offMs) <= 15, `the sound starts ${offMs.toFixed(1)} ms off parec's`);
});

// PipeWire links a new stream's monitor some quanta after the stream starts: the first 512 to
// 768 frames are not heard there, and come from the sink's own monitor. PulseAudio renders a
// new stream as soon as it is ready, and now and then most of a fragment (10 ms) before the
// monitor the capture asks for is linked to it: those first frames are not heard.
test('a stream that starts during a capture is recorded from its first frame, as parec of the sink\'s monitor records it', async (t) => {
  const file = soundFile('first-frame', 0, 400, 440);
  const parec = startParec({ device: SINK_MONITOR });
  const tree = shell(`sleep 0.4; ${pacat(file)}; sleep 0.2`);
  const capture = await startCapture({ pid: tree.pid });
  await sleep(1300);
  const ours = await capture.stop();
  const theirs = await parec.stop();
  // Where in the file a recording's sound begins: its first 8 frames, looked for in the first
  // 1200 frames of the tone (eleven whole periods, which then repeat).
  const tone = fs.readFileSync(file);
  const startInFile = (samples) => {
    const [sound] = soundsIn(samples);
    assert.ok(sound, 'the sound was not heard');
    const first = Array.from({ length: 8 }, (_, k) => samples[2 * (sound.start + k)]);
    for (let at = 0; at < 1200; at++) {
      if (first.every((value, k) => tone.readInt16LE(4 * (at + k)) === value)) return at;
    }
    return -1;
  };
  assert.equal(startInFile(theirs.samples), 0, 'parec missed the first frames too');
  const missed = startInFile(ours.samples);
  t.diagnostic(`${soundServer.name}: the recording begins at the stream's frame ${missed + 1}`);
  const allowed = soundServer.name === 'pulseaudio' ? RATE / 100 : 0;
  assert.ok(missed >= 0 && missed <= allowed, `the recording begins at the stream's frame ${missed + 1}`);
});

test('a pause of a second, and a player that exits and another in the tree: as long as the time that passed', async (t) => {
  const first = soundFile('first', 0, 500, 440);
  const second = soundFile('second', 0, 500, 660);
  // Two marks in each recording that both recorders hear: where the sound stops, and where it
  // starts again (a resumed stream is heard at once) or where the new player's sound ends.
  const cases = [
    {
      name: 'a player paused for a second',
      marks: ([before, after]) => [before.end, after.start],
      async run() {
        const player = await startPlayer(550, 0.5);
        const capture = await startCapture({ pid: player.pid });
        await sleep(500);
        await player.pause();
        await sleep(1000);
        await player.play();
        await sleep(500);
        const recording = await capture.stop();
        await player.stop();
        return recording;
      },
    },
    {
      name: 'a player that exits, a second later another',
      marks: ([before, after]) => [before.end, after.end],
      async run() {
        const tree = shell(`${pacat(first)}; sleep 1; ${pacat(second)}; sleep 0.3`);
        const capture = await startCapture({ pid: tree.pid });
        await sleep(2500);
        return await capture.stop();
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const parec = startParec({ device: SINK_MONITOR });
      await sleep(200);
      const ours = await c.run();
      const theirs = await parec.stop();
      const sounds = soundsIn(ours.samples);
      const references = soundsIn(theirs.samples);
      assert.equal(sounds.length, 2, `${sounds.length} sounds in the recording`);
      assert.equal(references.length, 2, `${references.length} sounds in parec's`);
      // The time between the marks is parec's, and the second mark is where parec has it.
      const [from, to] = c.marks(sounds);
      const [referenceFrom, referenceTo] = c.marks(references);
      const gapMs = (to - from) / (RATE / 1000);
      const referenceMs = (referenceTo - referenceFrom) / (RATE / 1000);
      const lengthMs = ours.samples.length / 2 / (RATE / 1000);
      const wallMs = ours.stoppedAt - ours.origin;
      t.diagnostic(`${c.name}: ${gapMs.toFixed(1)} ms between the marks, parec ${referenceMs.toFixed(1)} ms; length - wall ${(lengthMs - wallMs).toFixed(1)} ms`);
      assert.ok(Math.abs(gapMs - referenceMs) <= 20, `${gapMs.toFixed(1)} ms between the marks, parec ${referenceMs.toFixed(1)} ms`);
      // Silence the engine made must not be made again from the gap in the packets' times; what
      // is short of the wall time is still on its way (the last packets, the clock's silence
      // held back for data that may come late).
      assert.ok(lengthMs - wallMs <= 20 && lengthMs - wallMs > -50, `the recording is ${(lengthMs - wallMs).toFixed(1)} ms off the time that passed`);
      const offMs = msAt(ours, to) - msAt(theirs, referenceTo);
      t.diagnostic(`${c.name}: the second mark ${offMs.toFixed(1)} ms off parec's`);
      assert.ok(Math.abs(offMs) <= 20, `the second mark is ${offMs.toFixed(1)} ms off parec's`);
    });
  }
});
