'use strict';
// vrin-app-audio doctor against the suite's sound server: from the checkout and from an
// installed package, with either player, and where it does not hold: no server, no player, a
// player that fails, a player whose stream is muted.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { prebuildLinux } = require('../../scripts/prebuild-linux');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'vrin-app-audio.js');
const soundServer = JSON.parse(process.env.VRIN_TEST_SOUND_SERVER ?? '{"name":"pulseaudio"}');
const onPipeWire = soundServer.name === 'pipewire';

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-doctor-'));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// The doctor's status, its step lines and its standard error, whatever the status.
async function doctor({ command = process.execPath, args = [bin, 'doctor'], env = {}, cwd = root } = {}) {
  const options = { cwd, encoding: 'utf8', env: { ...process.env, ...env }, timeout: 30_000 };
  const { code, stdout, stderr } = await promisify(execFile)(command, args, options)
    .then((done) => ({ code: 0, ...done }), (failed) => failed);
  return { code, lines: stdout.split('\n').filter(Boolean), stderr };
}

// A folder for PATH holding these programs (a name, or [name, script]).
function pathOf(name, programs) {
  const folder = path.join(dir, name);
  fs.mkdirSync(folder);
  for (const program of programs) {
    const [file, script] = Array.isArray(program) ? program : [program, null];
    const target = path.join(folder, file);
    if (script === null) fs.symlinkSync(execFileSync('sh', ['-c', `command -v ${file}`], { encoding: 'utf8' }).trim(), target);
    else fs.writeFileSync(target, `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  }
  return folder;
}

const SERVER_LINE = onPipeWire ? /^PulseAudio \(on PipeWire [\d.]+\) [\d.]+ at unix:\S+, 1 output$/
  : /^pulseaudio [\d.]+ at unix:\S+, 1 output$/;

function assertHolds({ code, lines, stderr }, player, modules) {
  assert.equal(code, 0, `${lines.join('\n')}\n${stderr}`);
  const steps = Object.fromEntries(lines.slice(0, -1).map((line) => {
    const [, mark, title, detail] = /^(\S+) +(platform|modules|sound server|capture) {2,}(.*)$/.exec(line);
    assert.equal(mark, 'ok', line);
    return [title, detail];
  }));
  assert.match(steps.platform, /^Linux \S+ x64, .*Node\.js /);
  assert.equal(steps.modules, `vrin_app_audio.node, vrin_app_capture.node, vrin_app_sessions.node from ${modules}`);
  assert.match(steps['sound server'], SERVER_LINE);
  assert.match(steps.capture, new RegExp(`^${player} \\(pid \\d+\\) played 440 Hz at -12\\.0 dBFS; heard 4[34]\\d\\.\\d Hz at -1[12]\\.\\d dBFS, ` +
    '\\d+ ms after it started; the capture\'s start took \\d+ ms$'));
  assert.match(lines.at(-1), /^every step holds: this machine records an application's audio \(\d+ ms\)$/);
}

// The lines up to the one that fails, the rest not run, and the advice.
function assertFails({ code, lines, stderr }, step, message, advice) {
  assert.equal(code, 1, lines.join('\n'));
  const failed = lines.findIndex((line) => line.startsWith('FAIL'));
  assert.ok(failed > 0 && lines.slice(0, failed).every((line) => line.startsWith('ok ')), lines.join('\n'));
  assert.match(lines[failed], new RegExp(`^FAIL {2}${step} {2,}${message.source}`));
  assert.ok(lines.slice(failed + 1).every((line) => /^- +.* not run$/.test(line)), lines.join('\n'));
  assert.match(stderr, new RegExp(`^vrin-app-audio: the ${step} step does not hold: ${advice.source}`, 'm'));
}

describe('vrin-app-audio doctor', () => {
  it('holds from the checkout, with paplay, and with pw-play where it is the only player', async (t) => {
    const result = await doctor();
    t.diagnostic(result.lines.join('\n'));
    assertHolds(result, 'paplay', 'build/Release');
    if (!onPipeWire) return;
    const pwPlay = await doctor({ env: { PATH: pathOf('pw-play-only', ['pw-play']) } });
    t.diagnostic(pwPlay.lines.join('\n'));
    assertHolds(pwPlay, 'pw-play', 'build/Release');
  });

  it('names the step that does not hold, and what to do', async (t) => {
    const cases = [
      ['no server answers', { PULSE_SERVER: 'unix:/nonexistent/vrin-no-server' }, 'sound server',
        /no sound server answered \(PULSE_SERVER is unix:\/nonexistent\/vrin-no-server\)$/, /start the desktop's sound server/],
      ['no player on PATH', { PATH: pathOf('no-player', []) }, 'capture',
        /no player for the test tone: neither paplay nor pw-play is on PATH$/, /install one: pulseaudio-utils has paplay/],
      ['a player that fails', { PATH: pathOf('failing', [['paplay', 'echo "Connection failure: Connection refused" >&2; exit 1']]) }, 'capture',
        /paplay ended \(1\) before its tone was heard: Connection failure: Connection refused$/, /make paplay play on this machine/],
      // On PulseAudio a stream's monitor has its volume applied: at 0, silence. PipeWire's monitor
      // of a stream comes before its volume.
      ['the player\'s stream muted', { PATH: pathOf('muted', [['paplay', `exec "${pathOf('real', ['paplay'])}/paplay" --volume=0 "$@"`]]) }, 'capture',
        /nothing of paplay's tone \(pid \d+\) was heard while it played$/, /check that its stream is not muted/, onPipeWire],
    ];
    for (const [name, env, step, message, advice, skip] of cases) {
      if (skip) continue;
      const result = await doctor({ env });
      t.diagnostic(`${name}:\n${result.lines.join('\n')}\n${result.stderr}`);
      assertFails(result, step, message, advice);
    }
  });

  it('holds from a package installed into a project, on its prebuilt modules',
    { skip: (process.arch !== 'x64' && 'the prebuild is x64') || (onPipeWire && 'the same package as against PulseAudio') }, async (t) => {
      prebuildLinux({ stdio: ['ignore', process.stderr, process.stderr], log: () => {} });
      const npm = (args, cwd) => execFileSync('npm', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      const pack = (args) => JSON.parse(npm(['pack', ...args, '--json', '--ignore-scripts', '--pack-destination', dir], root))
        .map(({ filename }) => path.join(dir, filename));
      // Its two dependencies packed too, so that the install asks no registry.
      const tarballs = [...pack(['./node_modules/node-addon-api', './node_modules/node-api-headers']), ...pack([])];
      const project = path.join(dir, 'project');
      fs.mkdirSync(project);
      fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'project', private: true }));
      npm(['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', ...tarballs], project);
      // As its users run it; npx takes the project's own.
      const result = await doctor({ command: 'npx', args: ['--offline', 'vrin-app-audio', 'doctor'], cwd: project });
      t.diagnostic(result.lines.join('\n'));
      assertHolds(result, 'paplay', 'prebuilds/linux-x64');
    });
});
