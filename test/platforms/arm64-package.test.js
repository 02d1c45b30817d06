'use strict';
// The package as an arm64 Linux user installs it, run by npm's arm64 Node (under qemu-user here;
// scripts/test-platforms.js): the packed package (VRIN_TEST_TARBALLS, with its dependencies)
// installed by npm running on arm64, with install scripts off and on, loads its linux-arm64
// prebuild and records a player through the sound server PULSE_SERVER names, judged by
// frequency, level, gaps and length as the x64 suite judges it.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { playTone, stopAll, sleep } = require('../pulse/helpers/audio');
const signal = require('../pulse/helpers/signal');

const tarballs = JSON.parse(process.env.VRIN_TEST_TARBALLS || '[]');
const npmCli = process.env.VRIN_TEST_NPM_CLI;
const SECONDS = 2;
const PACKET_FRAMES = 480;

// Records `pid` for SECONDS through the package's stream, from a node run in the project, as
// its code would; answers the samples, the four functions' names and the package's binaries the
// process had loaded.
function recordIn(project, pid) {
  const script = `const audio = require('vrin-app-audio');
    const { openCaptureStream } = require('vrin-app-audio/stream');
    (async () => {
      const stream = await openCaptureStream(${pid}, { seconds: ${SECONDS} });
      const chunks = [];
      for await (const chunk of stream) chunks.push(chunk);
      const maps = require('node:fs').readFileSync('/proc/self/maps', 'utf8');
      const loaded = [...new Set(maps.match(/\\S+\\/prebuilds\\/\\S+/g))];
      process.stderr.write(JSON.stringify({ functions: Object.keys(audio), loaded }));
      process.stdout.write(Buffer.concat(chunks));
    })();`;
  const run = spawnSync(process.execPath, ['-e', script], { cwd: project, maxBuffer: 64 << 20 });
  assert.equal(run.status, 0, `${run.stderr}`);
  const { functions, loaded } = JSON.parse(`${run.stderr}`.split('\n').pop());
  const pcm = run.stdout;
  return { samples: new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2), functions, loaded };
}

describe('the package for linux-arm64', { skip: process.arch !== 'arm64' && 'run by the arm64 Node' }, () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-arm64-'));
  });
  after(async () => {
    await stopAll();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  function installInto(name, flags, manifest = {}) {
    const project = path.join(dir, name);
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name, private: true, ...manifest }));
    const output = execFileSync(process.execPath, [npmCli, 'install', '--offline', '--no-audit', '--no-fund', ...flags, ...tarballs],
      { cwd: project, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    return { project, output, installed: path.join(project, 'node_modules', 'vrin-app-audio') };
  }

  const installs = [
    ['install scripts off', ['--ignore-scripts'], {}, null],
    ['install scripts on', ['--foreground-scripts'], { allowScripts: { 'vrin-app-audio': true } },
      /^vrin-app-audio: using prebuilds\/linux-arm64\/vrin_app_audio\.node$/m],
  ];
  for (const [name, flags, manifest, said] of installs) {
    it(`with ${name}, loads the arm64 prebuild and records a player for exactly ${SECONDS} s`, async (t) => {
      const { project, output, installed } = installInto(name.replace(/ /g, '-'), flags, manifest);
      if (said) assert.match(output, said);
      assert.equal(fs.existsSync(path.join(installed, 'build')), false, 'something was built');

      const player = playTone(440, SECONDS + 6, { amplitude: 0.5 });
      await sleep(300);
      const { samples, functions, loaded } = recordIn(project, player.pid);
      await stopAll();
      assert.deepEqual(functions, ['getProcessIdFromWindowId', 'startCapture', 'readSamples', 'stopCapture']);
      const prebuilt = path.join(fs.realpathSync(installed), 'prebuilds', 'linux-arm64');
      assert.deepEqual(loaded.sort(), ['libvrin_pulse_backend.so', 'vrin_app_audio.node', 'vrin_app_capture.node']
        .map((name) => path.join(prebuilt, name)));
      assert.equal(samples.length / 2, SECONDS * signal.RATE, 'the stream ends after exactly the seconds asked');
      const span = signal.soundingSpan(samples);
      assert.ok(span, 'the recording holds no sound');
      assert.ok(span.end - span.first > 1.5 * signal.RATE, `only ${span.end - span.first} frames of sound`);
      const left = signal.channel(signal.frames(samples, span.first, span.end), 0);
      const hz = signal.zeroCrossingFrequency(left);
      const level = signal.amplitudeAt(left, 440);
      const gap = signal.longestSilence(samples, span);
      t.diagnostic(`${name}: ${samples.length / 2} frames, ${((span.end - span.first) / 48).toFixed(0)} ms of sound, ` +
        `${hz.toFixed(1)} Hz, amplitude ${level.toFixed(3)}, longest gap ${gap} frames`);
      assert.ok(Math.abs(hz - 440) < 440 * 0.02, `recorded ${hz} Hz, played 440 Hz`);
      assert.ok(Math.abs(level - 0.5) < 0.05, `amplitude ${level}, played 0.5`);
      assert.ok(gap <= PACKET_FRAMES, `a gap of ${gap} frames inside the sound`);
    });
  }
});
