'use strict';
// Builds the Linux binaries the package carries, prebuilds/linux-x64 and prebuilds/linux-arm64:
// the module, the session-listing module and their PulseAudio engine library, which they find
// beside themselves ($ORIGIN). x64 is built on an x64 machine; arm64 there with Debian's cross
// toolchain (cmake/linux-aarch64.cmake, scripts/setup arm64), or on an arm64 machine. libstdc++
// is linked in, so the binaries need only glibc, libgcc_s, libpulse.so.0 and libxcb.so.1, of
// this architecture; checks that they do, and that they ask no newer glibc than the README says.
//   node scripts/prebuild-linux.js [x64|arm64...]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build } = require('./build');
const { binaryArchitecture } = require('../lib/binary-architecture.js');

const root = path.join(__dirname, '..');
const MODULE = 'vrin_app_audio.node';
const SESSIONS = 'vrin_app_sessions.node';
const CAPTURE = 'vrin_app_capture.node';
const ENGINE = 'libvrin_pulse_backend.so';

// The newest glibc symbol version the binaries may need, on every architecture; the README names it.
const GLIBC_FLOOR = '2.34';
// What each architecture's prebuild is made with: its dynamic loader's name, and off that
// machine, the cross toolchain.
const ARCHITECTURES = {
  x64: { loader: 'ld-linux-x86-64.so.2', cross: null },
  arm64: {
    loader: 'ld-linux-aarch64.so.1',
    cross: {
      toolchainFile: path.join(root, 'cmake', 'linux-aarch64.cmake'),
      compiler: 'aarch64-linux-gnu-g++',
      pkgConfig: 'aarch64-linux-gnu-pkg-config',
      setup: 'scripts/setup arm64',
    },
  },
};
const C_RUNTIME = ['libc.so.6', 'libm.so.6', 'libdl.so.2', 'libpthread.so.0', 'libgcc_s.so.1'];
const allowedNeeds = {
  [MODULE]: [...C_RUNTIME, ENGINE],
  [CAPTURE]: [...C_RUNTIME, ENGINE],
  [SESSIONS]: [...C_RUNTIME, ENGINE, 'libpulse.so.0'],
  [ENGINE]: [...C_RUNTIME, 'libpulse.so.0', 'libxcb.so.1'],
};
const requiredNeeds = { [MODULE]: [ENGINE], [CAPTURE]: [ENGINE], [SESSIONS]: ['libpulse.so.0'], [ENGINE]: ['libpulse.so.0', 'libxcb.so.1'] };
const requiredExports = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

const buildDirOf = (arch) => path.join(root, 'build', `linux-${arch}`);
const prebuildDirOf = (arch) => path.join(root, 'prebuilds', `linux-${arch}`);
const prebuildDir = prebuildDirOf('x64');

/** What the dynamic loader reads of an ELF file, as `objdump -p` and `-T` print it. */
function elfDependencies(file) {
  const text = execFileSync('objdump', ['-p', file], { encoding: 'utf8' });
  const needed = [...text.matchAll(/^\s+NEEDED\s+(\S+)$/gm)].map((m) => m[1]);
  const rpath = text.match(/^\s+RPATH\s+(\S+)$/m)?.[1] ?? null;
  const runpath = text.match(/^\s+RUNPATH\s+(\S+)$/m)?.[1] ?? null;
  const versions = {};
  for (const [, library, names] of text.matchAll(/^\s+required from (\S+):\n((?:\s+0x[0-9a-f]+ .+\n)+)/gm)) {
    versions[library] = [...names.matchAll(/ (\S+)$/gm)].map((m) => m[1]);
  }
  const symbols = execFileSync('objdump', ['-T', file], { encoding: 'utf8' });
  const exports = [...symbols.matchAll(/^[0-9a-f]+ g\s+DF \.text\s+\S+\s+\S+\s+(\S+)$/gm)].map((m) => m[1]);
  return { needed, rpath, runpath, versions, exports };
}

function versionParts(name) {
  return name.replace(/^GLIBC_/, '').split('.').map(Number);
}

function newerThan(a, b) {
  const [x, y] = [versionParts(a), versionParts(b)];
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    if ((x[i] ?? 0) !== (y[i] ?? 0)) return (x[i] ?? 0) > (y[i] ?? 0);
  }
  return false;
}

/** The newest GLIBC_ version that the file's references name. */
function newestGlibc(versions) {
  return Object.values(versions).flat().filter((name) => /^GLIBC_\d/.test(name))
    .reduce((newest, name) => (newest === null || newerThan(name, newest) ? name : newest), null);
}

function checkBinary(name, file, arch) {
  const built = binaryArchitecture(file);
  if (built !== arch) throw new Error(`${name} is built for ${built ?? 'no known processor'}, not ${arch}`);
  const deps = elfDependencies(file);
  const allowed = new Set([...allowedNeeds[name], ARCHITECTURES[arch].loader]);
  const unexpected = deps.needed.filter((library) => !allowed.has(library));
  if (unexpected.length > 0) throw new Error(`${name} needs ${unexpected.join(', ')}: only the C runtime, libpulse and libxcb may be needed`);
  const absent = requiredNeeds[name].filter((library) => !deps.needed.includes(library));
  if (absent.length > 0) throw new Error(`${name} does not link ${absent.join(', ')}`);
  const newest = newestGlibc(deps.versions);
  if (newest && newerThan(newest, `GLIBC_${GLIBC_FLOOR}`)) {
    throw new Error(`${name} needs ${newest}, newer than the documented glibc ${GLIBC_FLOOR}`);
  }
  if (deps.runpath !== null) throw new Error(`${name} has a RUNPATH, which LD_LIBRARY_PATH overrides`);
  return deps;
}

function checkNodeModule(name, dir, arch) {
  const module = checkBinary(name, path.join(dir, name), arch);
  if (module.rpath !== '$ORIGIN') throw new Error(`${name}'s RPATH is ${module.rpath}, not $ORIGIN`);
  const missing = requiredExports.filter((symbol) => !module.exports.includes(symbol));
  if (missing.length > 0) throw new Error(`${name} does not export ${missing.join(', ')}`);
  return module;
}

function checkPrebuild(dir, arch = 'x64') {
  const module = checkNodeModule(MODULE, dir, arch);
  const sessions = checkNodeModule(SESSIONS, dir, arch);
  const capture = checkNodeModule(CAPTURE, dir, arch);
  const engine = checkBinary(ENGINE, path.join(dir, ENGINE), arch);
  return { [MODULE]: module, [CAPTURE]: capture, [SESSIONS]: sessions, [ENGINE]: engine };
}

// How this machine builds for arch: natively, or with arch's cross toolchain from x64.
function crossToolchain(arch) {
  if (!ARCHITECTURES[arch]) throw new Error(`no Linux prebuild for ${arch} (${Object.keys(ARCHITECTURES).join(', ')})`);
  if (process.platform !== 'linux') throw new Error(`the Linux prebuild is built on Linux, not ${process.platform}`);
  if (arch === process.arch) return null;
  const { cross } = ARCHITECTURES[arch];
  if (process.arch !== 'x64' || !cross) throw new Error(`the linux-${arch} prebuild is not built on ${process.arch}`);
  return cross;
}

/**
 * Builds and checks the prebuild for `arch` (x64 or arm64); `stdio` is where the build's output
 * goes. Answers its folder.
 */
function prebuildLinux({ arch = 'x64', stdio = 'inherit', log = console.log } = {}) {
  const cross = crossToolchain(arch);
  const buildDir = buildDirOf(arch);
  build({ buildDir, targets: ['vrin_app_audio', 'vrin_app_capture', 'vrin_app_sessions'], options: ['-DVRIN_PORTABLE=ON'], cross, stdio });
  const dir = prebuildDirOf(arch);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  for (const name of [MODULE, CAPTURE, SESSIONS, ENGINE]) fs.copyFileSync(path.join(buildDir, 'Release', name), path.join(dir, name));
  for (const [name, deps] of Object.entries(checkPrebuild(dir, arch))) {
    log(`prebuilds/linux-${arch}/${name}: needs ${deps.needed.join(', ')}; ${newestGlibc(deps.versions)}`);
  }
  return dir;
}

module.exports = { prebuildLinux, checkPrebuild, elfDependencies, newestGlibc, prebuildDir, prebuildDirOf, buildDirOf, crossToolchain, GLIBC_FLOOR };

if (require.main === module) {
  const arches = process.argv.slice(2);
  try {
    for (const arch of arches.length > 0 ? arches : ['x64']) prebuildLinux({ arch });
  } catch (error) {
    console.error(`vrin-app-audio: Linux prebuild failed (${error.message})`);
    process.exit(1);
  }
}
