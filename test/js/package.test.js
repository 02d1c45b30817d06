'use strict';
// What the npm package exposes and carries, and that what it carries builds.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const manifest = require(path.join(root, 'package.json'));
const FUNCTIONS = ['getProcessIdFromWindowId', 'readSamples', 'startCapture', 'stopCapture'];
const PREBUILT = 'prebuilds/win32-x64/vrin_app_audio.node';

// npm itself, run by this node; scripts stay off so that packing never builds.
function npm(args, options = {}) {
  return execFileSync('npm', [...args, '--ignore-scripts'], { cwd: root, encoding: 'utf8', ...options });
}

function filesUnder(folder) {
  return fs.readdirSync(path.join(root, folder), { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(root, path.join(entry.parentPath ?? entry.path, entry.name)).split(path.sep).join('/'));
}

describe('package entry points', () => {
  it('require(name) is the native module itself: the four functions, nothing else', () => {
    const native = require('vrin-app-audio');
    assert.equal(native, require(root));
    assert.deepEqual(Object.keys(native).sort(), FUNCTIONS);
    for (const name of FUNCTIONS) assert.equal(typeof native[name], 'function');
  });

  it('import gives the same functions, named and as the default', async () => {
    const esm = await import('vrin-app-audio');
    assert.equal(esm.default, require(root));
    for (const name of FUNCTIONS) assert.equal(esm[name], esm.default[name]);
  });

  const subpaths = [
    ['vrin-app-audio/stream', (m) => typeof m.createCaptureStream === 'function'],
    ['vrin-app-audio/wav', (m) => typeof m.wavHeader === 'function'],
  ];
  for (const [name, check] of subpaths) {
    it(`${name} loads, with require and import`, async () => {
      assert.ok(check(require(name)));
      assert.ok(check(await import(name)), 'named exports');
    });
  }

  it('vrin-app-audio/package.json is readable', () => {
    assert.equal(require('vrin-app-audio/package.json').version, manifest.version);
  });

  for (const name of ['vrin-app-audio/lib/cli.js', 'vrin-app-audio/sim', 'vrin-app-audio/index.js']) {
    it(`${name} is not part of the interface`, () => {
      assert.throws(() => require(name), { code: 'ERR_PACKAGE_PATH_NOT_EXPORTED' });
    });
  }
});

describe('npm pack', () => {
  let files;
  before(() => {
    const [packed] = JSON.parse(npm(['pack', '--dry-run', '--json']));
    files = new Set(packed.files.map((f) => f.path));
  });

  it('carries every entry point that package.json names', () => {
    const targets = [
      manifest.main, manifest.types, ...Object.values(manifest.bin),
      ...Object.values(manifest.exports).flatMap((target) => (typeof target === 'string' ? [target] : Object.values(target))),
    ].map((file) => path.posix.normalize(file));
    for (const file of targets) assert.ok(files.has(file), `${file} is packed`);
  });

  it('carries what a build from source needs', () => {
    const needed = ['CMakeLists.txt', 'scripts/build.js', 'scripts/install.js', ...filesUnder('src'), ...filesUnder('platform')];
    for (const file of needed) assert.ok(files.has(file), `${file} is packed`);
    assert.ok(manifest.files.includes(PREBUILT), 'the Windows binary is named in files');
    if (fs.existsSync(path.join(root, PREBUILT))) assert.ok(files.has(PREBUILT), `${PREBUILT} is packed`);
  });

  it('carries no tests, simulator, build output or dependencies', () => {
    const excluded = /^(test|build|bench|fuzz|node_modules|sim|docs|examples|\.ci)\/|\.wav$|^scripts\/(test|prepack)/;
    assert.deepEqual([...files].filter((file) => excluded.test(file)), []);
  });
});

describe('the packed package', () => {
  let dir;
  let unpacked;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-pack-'));
    const [{ filename }] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir]));
    execFileSync('tar', ['-xzf', path.join(dir, filename), '-C', dir]);
    unpacked = path.join(dir, 'package');
    // The dependencies an install would bring: this checkout's.
    fs.symlinkSync(path.join(root, 'node_modules'), path.join(unpacked, 'node_modules'), 'dir');
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it('builds from its own sources with its install step and loads the four functions', () => {
    const install = spawnSync(process.execPath, [path.join(unpacked, 'scripts', 'install.js')], { cwd: unpacked, encoding: 'utf8' });
    assert.equal(install.status, 0, install.stderr);
    const names = execFileSync(process.execPath, ['-p', `Object.keys(require(${JSON.stringify(unpacked)})).sort().join()`], { encoding: 'utf8' });
    assert.equal(names.trim(), FUNCTIONS.join());
  });

  it('runs its command', () => {
    const help = spawnSync(process.execPath, [path.join(unpacked, manifest.bin['vrin-app-audio']), '--help'], { encoding: 'utf8' });
    assert.equal(help.status, 0, help.stderr);
    assert.match(help.stdout, /^Usage: vrin-app-audio record/);
  });
});

describe('install and prepack steps', () => {
  let dir;
  before(() => {
    // A package with a prebuilt binary for this platform and nothing to build with.
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-install-'));
    fs.mkdirSync(path.join(dir, 'scripts'));
    fs.copyFileSync(path.join(root, 'scripts', 'install.js'), path.join(dir, 'scripts', 'install.js'));
    const prebuilt = path.join(dir, 'prebuilds', `${process.platform}-${process.arch}`);
    fs.mkdirSync(prebuilt, { recursive: true });
    fs.writeFileSync(path.join(prebuilt, 'vrin_app_audio.node'), '');
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const cases = [
    ['uses a prebuilt binary for this platform instead of building', {}, 0],
    ['builds anyway with --build-from-source', { npm_config_build_from_source: 'true' }, 'fails'],
  ];
  for (const [name, env, expected] of cases) {
    it(`install ${name}`, () => {
      const { status } = spawnSync(process.execPath, [path.join(dir, 'scripts', 'install.js')], {
        env: { ...process.env, ...env }, encoding: 'utf8',
      });
      // Here a build can only fail: the package has no build script.
      if (expected === 'fails') assert.notEqual(status, 0);
      else assert.equal(status, expected);
    });
  }

  it('prepack goes on with a warning when the Windows toolchain is absent', () => {
    const { status, stderr } = spawnSync(process.execPath, [path.join(root, 'scripts', 'prepack.js')], {
      env: { ...process.env, PATH: dir }, encoding: 'utf8', // a folder with no tools in it
    });
    assert.equal(status, 0, stderr);
    assert.match(stderr, /^vrin-app-audio: warning: .+; the package carries .+$/m);
  });
});
