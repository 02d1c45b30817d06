'use strict';
// The session listing on the real engine, against a running PulseAudio-protocol server
// (PULSE_SERVER): real players, one of them paused, one a grandchild of this process.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile, spawn, spawnSync } = require('node:child_process');
const { promisify } = require('node:util');
const { listAudioProcesses, findAudioProcesses } = require('../../lib/sessions.js');
const { playTone, playerCommand, shell, stopAll, sleep } = require('./helpers/audio');
const { startPlayer } = require('./helpers/player');
const { measureLevels } = require('../../lib/level.js');
const { wavHeader } = require('../../lib/wav.js');

const bin = path.join(__dirname, '..', '..', 'bin', 'vrin-app-audio.js');
// The command's status and output, whatever the status.
const command = (args) => promisify(execFile)(process.execPath, [bin, ...args], { encoding: 'utf8' })
  .then(({ stdout, stderr }) => ({ code: 0, stdout, stderr }), ({ code, stdout, stderr }) => ({ code, stdout, stderr }));

const PLAYER_NAME = 'pulse_test_player';
const players = [];
after(async () => {
  await Promise.all(players.map((player) => player.stop()));
  await stopAll();
});

async function pausablePlayer(hz, amplitude) {
  const player = await startPlayer(hz, amplitude);
  players.push(player);
  return player;
}

function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// The listing once every given pid is in it (a new stream takes a moment to appear).
async function listingWith(pids) {
  for (let attempt = 0; attempt < 50; attempt++) {
    const list = await listAudioProcesses();
    if (pids.every((pid) => list.some((entry) => entry.pid === pid))) return list;
    await sleep(50);
  }
  throw new Error(`processes ${pids.join(', ')} never appeared in the listing`);
}

const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');
// PipeWire's PulseAudio server gives no level: reading one costs it a linked node per stream.
const levelsRead = soundServer.name !== 'pipewire';

function assertPeak(entry, amplitude) {
  if (!levelsRead) {
    assert.equal(entry.peak, null, `${entry.name} (${entry.pid}) has a level on PipeWire`);
    return;
  }
  assert.ok(Math.abs(entry.peak - amplitude) < 0.02, `${entry.name} (${entry.pid}) peaks at ${entry.peak}, plays at ${amplitude}`);
}

test('lists two players at once and a paused one, playing first, each at its level', async () => {
  const loud = await pausablePlayer(440, 0.5);
  const soft = await pausablePlayer(660, 0.25);
  const paused = await pausablePlayer(880, 0.4);
  await paused.pause();
  const list = await listingWith([loud.pid, soft.pid, paused.pid]);
  const ours = list.filter((entry) => [loud.pid, soft.pid, paused.pid].includes(entry.pid));
  assert.deepEqual(ours.map((entry) => [entry.pid, entry.name, entry.active]), [
    [loud.pid, PLAYER_NAME, true],
    [soft.pid, PLAYER_NAME, true],
    [paused.pid, PLAYER_NAME, false],
  ]);
  assertPeak(ours[0], 0.5);
  assertPeak(ours[1], 0.25);
  assert.equal(ours[2].peak, 0, 'a corked stream plays nothing');

  // Resumed, it plays again at its level, and the loudest leads.
  await paused.play();
  await sleep(100);
  const resumed = (await listAudioProcesses()).find((entry) => entry.pid === paused.pid);
  assert.equal(resumed.active, true);
  assertPeak(resumed, 0.4);
  await Promise.all(players.splice(0).map((player) => player.stop()));
});

test('lists the grandchild that plays, under its own pid and name, and not its parents', async () => {
  // `; :` keeps each shell from replacing itself with what it runs.
  const outer = shell(`sh -c "${playerCommand(550, 3).replaceAll("'", '')}; :"; :`);
  await sleep(300);
  const list = await listAudioProcesses();
  const pacat = list.find((entry) => entry.name === 'pacat');
  assert.ok(pacat, `no pacat in ${JSON.stringify(list)}`);
  const inner = parentOf(pacat.pid);
  assert.equal(parentOf(inner), outer.pid, 'the player is the grandchild of this process');
  assert.equal(pacat.active, true);
  assertPeak(pacat, 0.5);
  assert.ok(!list.some((entry) => entry.pid === outer.pid || entry.pid === inner), 'a shell is listed');
  await stopAll();
});

test('lists a player gone again as gone', async () => {
  const player = playTone(440, 0.3);
  await listingWith([player.pid]);
  await player.exited;
  await sleep(100);
  assert.ok(!(await listAudioProcesses()).some((entry) => entry.pid === player.pid));
});

test('list and record --name end to end: two players, the louder chosen and recorded alone',
  { skip: levelsRead ? false : 'PipeWire gives no level to choose the louder by' }, async () => {
  const loud = await pausablePlayer(440, 0.5);
  const soft = await pausablePlayer(660, 0.25);
  await listingWith([loud.pid, soft.pid]);
  const listed = await command(['list']);
  assert.equal(listed.code, 0, listed.stderr);
  const rows = listed.stdout.split('\n').slice(1).filter(Boolean).map((line) => line.trim().split(/ {2,}/));
  const row = (pid) => rows.find(([first]) => first === String(pid));
  assert.deepEqual(row(loud.pid), [String(loud.pid), PLAYER_NAME, 'yes', '-6.0 dBFS'], listed.stdout);
  assert.deepEqual(row(soft.pid), [String(soft.pid), PLAYER_NAME, 'yes', '-12.0 dBFS'], listed.stdout);

  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-by-name-')), 'out.wav');
  const recorded = await command(['record', '--name', PLAYER_NAME, '--seconds', '0.5', out]);
  assert.equal(recorded.code, 0, recorded.stderr);
  assert.match(recorded.stderr, new RegExp(`^'${PLAYER_NAME}': chose process ${loud.pid} \\(${PLAYER_NAME}, playing\\); ` +
    `the loudest of those playing, also playing: ${soft.pid}\n`));
  // The louder one alone: a sum of the two would peak higher.
  const [left] = measureLevels(fs.readFileSync(out).subarray(44));
  assert.ok(Math.abs(left.peak - -6.0) < 0.3, `the recording peaks at ${left.peak} dBFS`);
  fs.rmSync(path.dirname(out), { recursive: true, force: true });

  const unknown = await command(['record', '--name', 'no-such-player', out]);
  assert.equal(unknown.code, 1);
  assert.match(unknown.stderr, /^vrin-app-audio: no process named 'no-such-player' has audio; those with audio: .*pulse_test_player/);
  await Promise.all(players.splice(0).map((player) => player.stop()));
});

// A WAV file of a quiet 440 Hz tone, for the players that read one.
function toneWav(folder, seconds) {
  const frames = 48000 * seconds;
  const samples = Int16Array.from({ length: frames * 2 }, (_, at) => Math.round(8000 * Math.sin((2 * Math.PI * 440 * Math.floor(at / 2)) / 48000)));
  const file = path.join(folder, 'tone.wav');
  fs.writeFileSync(file, Buffer.concat([wavHeader({ sampleRate: 48000, channels: 2, bits: 16 }, samples.byteLength), Buffer.from(samples.buffer)]));
  return file;
}

test('names a process as ps shows it, whole, whatever its stream calls it; a stream whose pid is another program\'s keeps its own', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-names-'));
  const wav = toneWav(folder, 5);
  const spawned = [];
  const play = (command, args, env) => {
    const child = spawn(command, args, { stdio: 'ignore', env: env && { ...process.env, ...env } });
    spawned.push(child);
    return child.pid;
  };
  // paplay and pw-play are links to pacat and pw-cat, whose names their streams carry.
  const cases = [
    ['paplay', () => play('paplay', [wav]), 'paplay', ['paplay']],
    ['pw-play', () => play('pw-play', [wav]), 'pw-play', ['pw-play'], soundServer.name !== 'pipewire' && 'PipeWire\'s own player'],
    // The kernel keeps 15 bytes of a command name, as ps shows it.
    ['a name longer than the kernel keeps', async () => (await pausablePlayer(330, 0.2)).pid, PLAYER_NAME, [PLAYER_NAME, 'pulse_test_play']],
    // A sandbox's own pid namespace: the pid names another program here.
    ['a stream whose pid is another program\'s', () => (play('pacat', ['--playback', wav],
      { PULSE_PROP: 'application.process.id=1 application.process.binary=sandboxed-app' }), 1), 'sandboxed-app', ['sandboxed-app']],
  ];
  try {
    for (const [name, start, listedAs, foundBy, skip] of cases) {
      if (skip) {
        t.diagnostic(`${name}: skipped, ${skip}`);
        continue;
      }
      const pid = await start();
      const entry = (await listingWith([pid])).find((listed) => listed.pid === pid);
      assert.equal(entry.name, listedAs, name);
      for (const wanted of foundBy) {
        assert.deepEqual((await findAudioProcesses(wanted)).map((found) => found.pid), [pid], `${name}: found by '${wanted}'`);
      }
    }
    // The command finds paplay by its name, and records it.
    const out = path.join(folder, 'paplay.wav');
    const recorded = await command(['record', '--name', 'paplay', '--seconds', '0.3', out]);
    assert.equal(recorded.code, 0, recorded.stderr);
    assert.match(recorded.stderr, new RegExp(`^'paplay': chose process ${spawned[0].pid} \\(paplay, playing\\)\\n`));
    const [left] = measureLevels(fs.readFileSync(out).subarray(44));
    assert.ok(left.peak > -20, `the recording peaks at ${left.peak} dBFS`);
  } finally {
    for (const child of spawned) child.kill();
    await Promise.all(players.splice(0).map((player) => player.stop()));
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('rejects with a clear error when no sound server answers', () => {
  const program = `require(${JSON.stringify(require.resolve('../../lib/sessions.js'))}).listAudioProcesses()
    .then((list) => console.log('LISTED ' + list.length), (error) => console.log('REJECTED ' + error.code + ' ' + error.message))`;
  const child = spawnSync(process.execPath, ['-e', program], {
    encoding: 'utf8',
    env: { ...process.env, PULSE_SERVER: 'unix:/nonexistent/vrin-no-server' },
    timeout: 30_000,
  });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout.trim(), 'REJECTED ERR_NO_SOUND_SERVER no sound server answered');
});
