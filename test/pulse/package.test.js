'use strict';
// The package as an x64 Linux user installs it: packed with its Linux prebuild, installed into a
// project with install scripts off and on, it loads and records on the real engine with no
// compiler on PATH.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { playTone, stopAll, sleep } = require('./helpers/audio');
const signal = require('./helpers/signal');
const { prebuildLinux, GLIBC_FLOOR } = require('../../scripts/prebuild-linux');

const root = path.join(__dirname, '..', '..');
const toStderr = ['ignore', process.stderr, process.stderr];

// The npm that runs this suite, or the one on PATH, run by this node.
function npmCli() {
  if (process.env.npm_execpath) return process.env.npm_execpath;
  const onPath = execFileSync('sh', ['-c', 'command -v npm'], { encoding: 'utf8' }).trim();
  return fs.realpathSync(onPath);
}

function npm(args, options) {
  return execFileSync(process.execPath, [npmCli(), ...args], { encoding: 'utf8', ...options });
}

describe('the package with its Linux prebuild', { skip: process.arch !== 'x64' && 'the prebuild is x64' }, () => {
  let dir;
  let tarballs;
  let bin;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-prebuild-'));
    prebuildLinux({ stdio: toStderr, log: () => {} });
    const pack = (args) => JSON.parse(npm(['pack', ...args, '--json', '--ignore-scripts', '--pack-destination', dir],
      { cwd: root, stdio: ['ignore', 'pipe', 'ignore'] })).map(({ filename }) => path.join(dir, filename));
    // The package and, so that the install asks no registry, its two dependencies.
    tarballs = [...pack(['./node_modules/node-addon-api', './node_modules/node-api-headers']), ...pack([])];
    // PATH for the install and the recording: node and sh, no compiler, no cmake.
    bin = path.join(dir, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(process.execPath, path.join(bin, 'node'));
    fs.symlinkSync('/bin/sh', path.join(bin, 'sh'));
  });
  after(async () => {
    await stopAll();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  function installInto(name, flags, manifest = {}) {
    const project = path.join(dir, name);
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name, private: true, ...manifest }));
    const output = npm(['install', '--offline', '--no-audit', '--no-fund', ...flags, ...tarballs], {
      cwd: project, env: { ...process.env, PATH: bin }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    return { project, output, installed: path.join(project, 'node_modules', 'vrin-app-audio') };
  }

  // Records the player for a second from a node run in the project, as its code would.
  function recordIn(project, pid, env = {}) {
    const script = `const audio = require('vrin-app-audio');
      require(${JSON.stringify(path.join(__dirname, 'helpers', 'audio.js'))}).record(audio, ${pid}, 1000)
        .then(({ samples }) => process.stdout.write(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength)));`;
    const pcm = execFileSync(process.execPath, ['-e', script], {
      cwd: project, env: { ...process.env, PATH: bin, ...env }, maxBuffer: 64 << 20,
    });
    return new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2);
  }

  // npm may hold a dependency's install script back until the project allows it.
  const installs = [
    ['install scripts off', ['--ignore-scripts'], {}, null],
    ['install scripts on', ['--foreground-scripts'], { allowScripts: { 'vrin-app-audio': true } },
      /^vrin-app-audio: using prebuilds\/linux-x64\/vrin_app_audio\.node$/m],
  ];
  for (const [name, flags, manifest, said] of installs) {
    it(`with ${name}, loads the prebuild and records a tone, compiling nothing`, async () => {
      const { project, output, installed } = installInto(name.replace(/ /g, '-'), flags, manifest);
      if (said) assert.match(output, said);
      assert.equal(fs.existsSync(path.join(installed, 'build')), false, 'something was built');
      // An engine of the same name on LD_LIBRARY_PATH is not the one the module takes.
      const decoy = path.join(dir, `decoy-${name.replace(/ /g, '-')}`);
      fs.mkdirSync(decoy);
      fs.writeFileSync(path.join(decoy, 'libvrin_pulse_backend.so'), 'not a library');

      const player = playTone(440, 3, { amplitude: 0.5 });
      await sleep(300);
      const samples = recordIn(project, player.pid, { LD_LIBRARY_PATH: decoy });
      const span = signal.soundingSpan(samples);
      assert.ok(span, 'the recording holds no sound');
      const left = signal.channel(signal.frames(samples, span.first, span.end), 0);
      const hz = signal.zeroCrossingFrequency(left);
      assert.ok(Math.abs(hz - 440) < 10, `recorded ${hz} Hz, played 440 Hz`);
      await stopAll();
    });
  }

  it('without its engine library, require names it and says how to put it back', () => {
    const { installed } = installInto('incomplete', ['--ignore-scripts']);
    fs.rmSync(path.join(installed, 'prebuilds', 'linux-x64', 'libvrin_pulse_backend.so'));
    const probe = spawnSync(process.execPath, ['-e', "require('vrin-app-audio')"], {
      cwd: path.dirname(path.dirname(installed)), encoding: 'utf8',
    });
    assert.notEqual(probe.status, 0);
    assert.match(probe.stderr, /vrin-app-audio: cannot load \S+vrin_app_audio\.node: libvrin_pulse_backend\.so is missing.+npm rebuild vrin-app-audio/);
    assert.match(probe.stderr, /code: 'ERR_DLOPEN_FAILED'/);
  });

  // The system's libpulse.so.0 hidden under an overlay in a private mount namespace (root only).
  const canHideLibraries = process.getuid?.() === 0 && spawnSync('unshare', ['-m', 'true']).status === 0;
  it('without libpulse.so.0 on the system, require names it and the package that provides it',
    { skip: !canHideLibraries && 'hiding a system library needs root and unshare' }, () => {
      const { project } = installInto('no-libpulse', ['--ignore-scripts']);
      const cache = execFileSync('ldconfig', ['-p'], { encoding: 'utf8' });
      const libpulse = /libpulse\.so\.0 \(libc6,x86-64\) => (\S+)/.exec(cache)?.[1];
      assert.ok(libpulse, 'ldconfig does not list libpulse.so.0');
      const overlay = path.join(dir, 'overlay');
      for (const sub of ['upper', 'work']) fs.mkdirSync(path.join(overlay, sub), { recursive: true });
      // A whiteout: the file is gone from the merged folder while ld.so's cache still names it.
      execFileSync('mknod', [path.join(overlay, 'upper', path.basename(libpulse)), 'c', '0', '0']);
      const folder = path.dirname(libpulse);
      const script = `mount -t overlay overlay -o lowerdir=${folder},upperdir=${overlay}/upper,workdir=${overlay}/work ${folder}` +
        ` && exec "${process.execPath}" -e "require('vrin-app-audio')"`;
      const probe = spawnSync('unshare', ['-m', 'sh', '-c', script], { cwd: project, encoding: 'utf8' });
      assert.notEqual(probe.status, 0);
      assert.match(probe.stderr, /vrin-app-audio: cannot load \S+vrin_app_audio\.node: libpulse\.so\.0 is missing; .+install libpulse0/);
    });

  it('the README names the glibc that the prebuild is checked against', () => {
    assert.match(fs.readFileSync(path.join(root, 'README.md'), 'utf8'), new RegExp(`glibc ${GLIBC_FLOOR.replace('.', '\\.')} or later`));
  });
});
