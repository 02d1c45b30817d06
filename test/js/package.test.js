'use strict';
// What the npm package exposes and carries, that what it carries builds on the real PulseAudio backend
// or fails to, with one line, without libpulse, and how its install step picks a prebuild.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const manifest = require(path.join(root, 'package.json'));
const FUNCTIONS = ['getProcessIdFromWindowId', 'readSamples', 'startCapture', 'stopCapture'];
// Node's own codes: the layer looks for them in errors it is given, and the loader raises
// ERR_DLOPEN_FAILED as Node would for a binary of another architecture.
const NODE_CODES = new Set(['ERR_INVALID_ARG_TYPE', 'ERR_DLOPEN_FAILED']);
const PREBUILT = {
  'win32-x64': ['prebuilds/win32-x64/vrin_app_audio.node', 'prebuilds/win32-x64/vrin_app_sessions.node'],
  'linux-x64': ['prebuilds/linux-x64/vrin_app_audio.node', 'prebuilds/linux-x64/vrin_app_sessions.node',
    'prebuilds/linux-x64/libvrin_pulse_backend.so'],
  'linux-arm64': ['prebuilds/linux-arm64/vrin_app_audio.node', 'prebuilds/linux-arm64/vrin_app_sessions.node',
    'prebuilds/linux-arm64/libvrin_pulse_backend.so'],
};
const { elfDependencies } = require(path.join(root, 'scripts', 'prebuild-linux.js'));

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
    ['vrin-app-audio/stream', (m) => typeof m.createCaptureStream === 'function' && typeof m.openCaptureStream === 'function'],
    ['vrin-app-audio/wav', (m) => typeof m.wavHeader === 'function' && typeof m.createWavWriter === 'function'],
    ['vrin-app-audio/level', (m) => typeof m.measureLevels === 'function' && typeof m.LevelMeter === 'function'],
    ['vrin-app-audio/errors', (m) => typeof m.isCaptureError === 'function' && typeof m.CaptureError === 'function'],
    ['vrin-app-audio/sessions', (m) => typeof m.listAudioProcesses === 'function'],
  ];
  for (const [name, check] of subpaths) {
    it(`${name} loads, with require and import`, async () => {
      assert.ok(check(require(name)));
      assert.ok(check(await import(name)), 'named exports');
    });
  }

  it('every error code the native modules and the layer raise is declared, recognised by isCaptureError, and in the README\'s table', () => {
    const { isCaptureError } = require('vrin-app-audio/errors');
    const declared = [...fs.readFileSync(path.join(root, 'lib', 'errors.d.ts'), 'utf8').matchAll(/^\s*\| '([A-Z_]+)'/gm)].map((m) => m[1]);
    const documented = [...fs.readFileSync(path.join(root, 'README.md'), 'utf8').matchAll(/^\| `([A-Z_]+)` \|/gm)].map((m) => m[1]);
    assert.ok(declared.includes('ERR_NO_SUCH_PROCESS'), 'the union is read');
    assert.deepEqual([...documented].sort(), [...declared].sort());
    for (const code of declared) assert.ok(isCaptureError(Object.assign(new Error('x'), { code })), code);
    // What the sources can raise: the native code's string literals, and the layer's.
    const sources = (dir, ext) => fs.readdirSync(path.join(root, dir), { recursive: true })
      .filter((name) => name.endsWith(ext)).map((name) => fs.readFileSync(path.join(root, dir, name), 'utf8'));
    const raised = new Set([
      ...sources('src', '.cpp').flatMap((text) => [...text.matchAll(/"(ERR_[A-Z_]+|ABORT_ERR)"/g)].map((m) => m[1])),
      ...sources('lib', '.js').flatMap((text) => [...text.matchAll(/'(ERR_[A-Z_]+)'/g)].map((m) => m[1])),
    ]);
    assert.ok(raised.has('ERR_ALREADY_STARTED') && raised.has('ERR_CAPTURE_LOST'), 'the sources are read');
    const unknown = [...raised].filter((code) => !declared.includes(code) && !NODE_CODES.has(code));
    assert.deepEqual(unknown, [], 'codes raised but neither declared nor documented');
  });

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

  it('carries every entry point that package.json names, and what a user reads', () => {
    const targets = [
      'README.md', 'LICENSE', 'CHANGELOG.md', manifest.main, manifest.types, ...Object.values(manifest.bin),
      ...Object.values(manifest.exports).flatMap((target) => (typeof target === 'string' ? [target] : Object.values(target))),
    ].map((file) => path.posix.normalize(file));
    for (const file of targets) assert.ok(files.has(file), `${file} is packed`);
  });

  it('carries every file the README links to', () => {
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const linked = [...readme.matchAll(/\]\(([^)#\s]+)(?:#[^)]*)?\)/g)].map(([, target]) => target)
      .filter((target) => !/^[a-z]+:/i.test(target)).map((target) => path.posix.normalize(target));
    assert.ok(linked.length > 0, 'the README links to files');
    for (const file of linked) assert.ok(files.has(file), `the README links to ${file}, which is not packed`);
  });

  it('carries what a Linux build from source needs, and the prebuilds', () => {
    const needed = ['CMakeLists.txt', 'scripts/build.js', 'scripts/install.js', ...filesUnder('src'),
      ...filesUnder('platform/linux'), ...filesUnder('platform/pulse').filter((file) => !file.endsWith('backend_tests.cmake'))];
    for (const file of needed) assert.ok(files.has(file), `${file} is packed`);
    for (const file of Object.values(PREBUILT).flat()) {
      assert.ok(manifest.files.includes(file), `${file} is named in files`);
      if (fs.existsSync(path.join(root, file))) assert.ok(files.has(file), `${file} is packed`);
    }
  });

  it('carries no tests, simulator, Windows build sources, build output or dependencies', () => {
    const excluded = new RegExp(['^(test|build|bench|fuzz|node_modules|sim|docs|examples|cmake|\\.ci)/',
      '^platform/(sim|windows)/', 'backend_tests\\.cmake$', '\\.wav$', '^scripts/(?!(build|install)\\.js$)'].join('|'));
    assert.deepEqual([...files].filter((file) => excluded.test(file)), []);
  });
});

describe('package-lock.json', () => {
  it('is in step with package.json: npm install would not rewrite it', () => {
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-lock-'));
    try {
      for (const file of ['package.json', 'package-lock.json']) fs.copyFileSync(path.join(root, file), path.join(copy, file));
      npm(['install', '--package-lock-only', '--offline', '--no-audit', '--no-fund'], { cwd: copy });
      assert.equal(fs.readFileSync(path.join(copy, 'package-lock.json'), 'utf8'),
        fs.readFileSync(path.join(root, 'package-lock.json'), 'utf8'));
    } finally {
      fs.rmSync(copy, { recursive: true, force: true });
    }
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
    // The prebuilds, if the checkout has any, would spare the build under test.
    fs.rmSync(path.join(unpacked, 'prebuilds'), { recursive: true, force: true });
    // The dependencies an install would bring: this checkout's.
    fs.symlinkSync(path.join(root, 'node_modules'), path.join(unpacked, 'node_modules'), 'dir');
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  function install(env = {}) {
    return spawnSync(process.execPath, [path.join(unpacked, 'scripts', 'install.js')], {
      cwd: unpacked, encoding: 'utf8', env: { ...process.env, ...env },
    });
  }

  // pkg-config looks only in an empty folder: libpulse (and everything else) is not there.
  function withoutLibpulse() {
    const empty = fs.mkdtempSync(path.join(dir, 'pkgconfig-'));
    return { PKG_CONFIG_LIBDIR: empty, PKG_CONFIG_PATH: '' };
  }

  it('without libpulse, the build stops with one line naming the package, and no module is left', () => {
    const result = install(withoutLibpulse());
    assert.notEqual(result.status, 0);
    const lines = result.stderr.trim().split('\n');
    assert.match(lines.at(-1), /^vrin-app-audio: libpulse not found: install libpulse-dev .+, then npm rebuild vrin-app-audio$/);
    assert.equal(fs.existsSync(path.join(unpacked, 'build', 'Release', 'vrin_app_audio.node')), false);
  });

  it('CMake alone refuses to configure without libpulse, naming the package', () => {
    const configure = spawnSync('cmake', ['-S', unpacked, '-B', path.join(dir, 'bare-build'),
      `-DNODE_API_HEADERS_DIR=${require('node-api-headers').include_dir}`,
      `-DNODE_ADDON_API_DIR=${path.dirname(require.resolve('node-addon-api/napi.h'))}`], {
      encoding: 'utf8', env: { ...process.env, ...withoutLibpulse() },
    });
    assert.notEqual(configure.status, 0);
    assert.match(configure.stderr.replace(/\s+/g, ' '), /libpulse not found .*install libpulse-dev/);
  });

  it('builds from its own sources on the PulseAudio engine, and loads the four functions', () => {
    const result = install();
    assert.equal(result.status, 0, result.stderr);
    const built = path.join(unpacked, 'build', 'Release');
    assert.ok(elfDependencies(path.join(built, 'vrin_app_audio.node')).needed.includes('libvrin_pulse_backend.so'));
    const engines = fs.readdirSync(built).filter((name) => /^libvrin_.*\.so$/.test(name));
    assert.deepEqual(engines, ['libvrin_pulse_backend.so'], 'no simulated engine is built');
    const names = execFileSync(process.execPath, ['-p', `Object.keys(require(${JSON.stringify(unpacked)})).sort().join()`], { encoding: 'utf8' });
    assert.equal(names.trim(), FUNCTIONS.join());
    const listing = execFileSync(process.execPath, ['-p', `typeof require(${JSON.stringify(path.join(unpacked, 'lib', 'sessions.js'))}).listAudioProcesses`], { encoding: 'utf8' });
    assert.equal(listing.trim(), 'function');
  });

  it('runs its command', () => {
    const help = spawnSync(process.execPath, [path.join(unpacked, manifest.bin['vrin-app-audio']), '--help'], { encoding: 'utf8' });
    assert.equal(help.status, 0, help.stderr);
    assert.match(help.stdout, /^Usage: vrin-app-audio record/m);
  });
});

describe('install and prepack steps', () => {
  const platform = `${process.platform}-${process.arch}`;
  let dir;
  // A package with the install step, a build step that only says it ran, and what `prebuild`
  // names as the binary for this platform.
  function scratchPackage(prebuild, { checkout = false } = {}) {
    const pkg = fs.mkdtempSync(path.join(dir, 'pkg-'));
    fs.mkdirSync(path.join(pkg, 'scripts'));
    fs.copyFileSync(path.join(root, 'scripts', 'install.js'), path.join(pkg, 'scripts', 'install.js'));
    fs.mkdirSync(path.join(pkg, 'lib'));
    for (const name of ['checkout.js', 'native-loader.js', 'binary-architecture.js']) {
      fs.copyFileSync(path.join(root, 'lib', name), path.join(pkg, 'lib', name));
    }
    fs.writeFileSync(path.join(pkg, 'scripts', 'build.js'), "console.log('build from source');\n");
    const prebuilt = path.join(pkg, 'prebuilds', platform);
    fs.mkdirSync(prebuilt, { recursive: true });
    prebuild(prebuilt);
    if (checkout) {
      fs.mkdirSync(path.join(pkg, 'sim'));
      fs.writeFileSync(path.join(pkg, 'sim', 'control.cpp'), '');
    }
    return pkg;
  }
  // The module of this checkout's build, with its engine beside it.
  const loadable = (folder) => {
    for (const name of ['vrin_app_audio.node', 'vrin_app_capture.node', 'vrin_app_sessions.node', 'libvrin_pulse_backend.so']) {
      fs.copyFileSync(path.join(root, 'build', 'Release', name), path.join(folder, name));
    }
  };
  const broken = (folder) => fs.writeFileSync(path.join(folder, 'vrin_app_audio.node'), 'not a module');
  // The header of an ELF library for another processor than this one: the dynamic loader finds
  // no such file, as if it were missing; the package reads the header to say what it is.
  const otherArch = process.arch === 'arm64' ? 'x64' : 'arm64';
  function writeForeignElf(file) {
    const header = Buffer.alloc(64);
    header.set([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1]); // ELF, 64-bit, little-endian, version 1
    header.writeUInt16LE(3, 16); // a shared object
    header.writeUInt16LE(otherArch === 'arm64' ? 183 : 62, 18);
    header.writeUInt32LE(1, 20);
    fs.writeFileSync(file, header);
  }
  const foreign = (folder) => writeForeignElf(path.join(folder, 'vrin_app_audio.node'));
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-install-'));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const cases = [
    ['uses a prebuild that loads, building nothing', loadable, {}, {}, /using prebuilds\//, false],
    ['builds when the prebuild does not load, saying why', broken, {}, {}, /does not load here \(Error: .+\): building from source/, true],
    ['builds when the prebuild is for another processor, saying which', foreign, {}, {},
      new RegExp(`does not load here \\(Error: vrin-app-audio: cannot load \\S+: it is built for ${otherArch}, not for this machine's ${process.arch}; .+\\): building from source`), true],
    ['builds with --build-from-source', loadable, { npm_config_build_from_source: 'true' }, {}, null, true],
    ['builds in a checkout, whose prebuilds may be stale', loadable, {}, { checkout: true }, null, true],
  ];
  for (const [name, prebuild, env, layout, said, builds] of cases) {
    it(`install ${name}`, { skip: process.platform !== 'linux' && 'builds from source on Linux only' }, () => {
      const pkg = scratchPackage(prebuild, layout);
      const { status, stdout, stderr } = spawnSync(process.execPath, [path.join(pkg, 'scripts', 'install.js')], {
        env: { ...process.env, npm_config_build_from_source: '', ...env }, encoding: 'utf8',
      });
      assert.equal(status, 0, stderr);
      if (said) assert.match(stdout, said);
      assert.equal(stdout.includes('build from source'), builds, stdout);
    });
  }

  // What the loader of a package laid out so answers: the four functions' names, or its error.
  function loadIn(pkg) {
    const script = `try { console.log(Object.keys(require(process.argv[1]).loadNative('vrin_app_audio.node')).join()); }
      catch (error) { console.log(error.message); }`;
    return execFileSync(process.execPath, ['-e', script, path.join(pkg, 'lib', 'native-loader.js')], { encoding: 'utf8' }).trim();
  }
  // The checkout's module looks for its engine in build/Release too (its RUNPATH): cut that off,
  // so that, like the prebuild, it finds the engine beside it or nowhere.
  function onlyBesideItself(file) {
    const bytes = fs.readFileSync(file);
    const runpath = bytes.indexOf(`$ORIGIN:${path.join(root, 'build', 'Release')}\0`);
    assert.notEqual(runpath, -1, `${file} has no RUNPATH of $ORIGIN and the build folder`);
    bytes[runpath + '$ORIGIN'.length] = 0;
    fs.writeFileSync(file, bytes);
  }
  const prebuildThen = (arrange) => (folder) => {
    loadable(folder);
    onlyBesideItself(path.join(folder, 'vrin_app_audio.node'));
    arrange(folder);
  };
  const loaderCases = [
    ['names a prebuild for another processor as such', foreign, null,
      new RegExp(`^vrin-app-audio: no native module for ${platform}; looked in:\n {2}\\S+/build/Release/vrin_app_audio\\.node\n` +
        ` {2}\\S+/prebuilds/${platform}/vrin_app_audio\\.node \\(built for ${otherArch}\\)\nRun "npm rebuild vrin-app-audio"`)],
    ['passes over a build for another processor, for the prebuild', loadable,
      (pkg) => {
        fs.mkdirSync(path.join(pkg, 'build', 'Release'), { recursive: true });
        writeForeignElf(path.join(pkg, 'build', 'Release', 'vrin_app_audio.node'));
      },
      /^getProcessIdFromWindowId,startCapture,readSamples,stopCapture$/],
    ['names an engine library beside the module that is for another processor',
      prebuildThen((folder) => writeForeignElf(path.join(folder, 'libvrin_pulse_backend.so'))), null,
      new RegExp(`cannot load \\S+vrin_app_audio\\.node: libvrin_pulse_backend\\.so beside it is built for ${otherArch}, ` +
        `not for this machine's ${process.arch}; reinstall or rebuild the package: npm rebuild vrin-app-audio$`)],
  ];
  for (const [name, prebuild, arrange, said] of loaderCases) {
    it(`the loader ${name}`, { skip: process.platform !== 'linux' && 'the Linux layout' }, () => {
      const pkg = scratchPackage(prebuild);
      if (arrange) arrange(pkg);
      assert.match(loadIn(pkg), said);
    });
  }

  it('prepack goes on with a warning for each prebuild whose toolchain is absent', () => {
    const { status, stdout, stderr } = spawnSync(process.execPath, [path.join(root, 'scripts', 'prepack.js')], {
      env: { ...process.env, PATH: dir }, encoding: 'utf8', // a folder with no tools in it
    });
    assert.equal(status, 0, stderr);
    assert.equal(stdout, '', 'npm pack --json owns stdout');
    const warned = [...stderr.matchAll(/^vrin-app-audio: warning: .+; the package carries (?:the existing prebuilds\/(\S+)\/\S+|no (\S+) binary)$/gm)]
      .map((match) => match[1] || match[2]);
    assert.deepEqual(warned, ['linux-x64', 'linux-arm64', 'win32-x64'], stderr);
  });
});
