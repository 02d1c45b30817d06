'use strict';
// Builds the Linux x64 binaries the package carries, prebuilds/linux-x64: the module, the
// session-listing module and their PulseAudio engine library, which they find beside themselves
// ($ORIGIN). libstdc++ is linked
// in, so the two need only glibc, libgcc_s, libpulse.so.0 and libxcb.so.1; checks that they do.
//   node scripts/prebuild-linux.js
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { build } = require('./build');

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build', 'linux-x64');
const outDir = path.join(buildDir, 'Release');
const prebuildDir = path.join(root, 'prebuilds', 'linux-x64');
const MODULE = 'vrin_app_audio.node';
const SESSIONS = 'vrin_app_sessions.node';
const CAPTURE = 'vrin_app_capture.node';
const ENGINE = 'libvrin_pulse_backend.so';

// The newest glibc symbol version the binaries may need; the README names it.
const GLIBC_FLOOR = '2.34';
const C_RUNTIME = ['libc.so.6', 'libm.so.6', 'libdl.so.2', 'libpthread.so.0', 'ld-linux-x86-64.so.2', 'libgcc_s.so.1'];
const allowedNeeds = {
  [MODULE]: new Set([...C_RUNTIME, ENGINE]),
  [CAPTURE]: new Set([...C_RUNTIME, ENGINE]),
  [SESSIONS]: new Set([...C_RUNTIME, ENGINE, 'libpulse.so.0']),
  [ENGINE]: new Set([...C_RUNTIME, 'libpulse.so.0', 'libxcb.so.1']),
};
const requiredNeeds = { [MODULE]: [ENGINE], [CAPTURE]: [ENGINE], [SESSIONS]: ['libpulse.so.0'], [ENGINE]: ['libpulse.so.0', 'libxcb.so.1'] };
const requiredExports = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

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

function checkBinary(name, file) {
  const deps = elfDependencies(file);
  const unexpected = deps.needed.filter((library) => !allowedNeeds[name].has(library));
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

function checkNodeModule(name, dir) {
  const module = checkBinary(name, path.join(dir, name));
  if (module.rpath !== '$ORIGIN') throw new Error(`${name}'s RPATH is ${module.rpath}, not $ORIGIN`);
  const missing = requiredExports.filter((symbol) => !module.exports.includes(symbol));
  if (missing.length > 0) throw new Error(`${name} does not export ${missing.join(', ')}`);
  return module;
}

function checkPrebuild(dir) {
  const module = checkNodeModule(MODULE, dir);
  const sessions = checkNodeModule(SESSIONS, dir);
  checkNodeModule(CAPTURE, dir);
  const engine = checkBinary(ENGINE, path.join(dir, ENGINE));
  return { module, sessions, engine };
}

/** Builds and checks the prebuild; `stdio` is where the build's output goes. */
function prebuildLinux({ stdio = 'inherit', log = console.log } = {}) {
  if (process.platform !== 'linux' || process.arch !== 'x64') {
    throw new Error(`the Linux prebuild is built on linux-x64, not ${process.platform}-${process.arch}`);
  }
  build({ buildDir, targets: ['vrin_app_audio', 'vrin_app_capture', 'vrin_app_sessions'], options: ['-DVRIN_PORTABLE=ON'], stdio });
  fs.rmSync(prebuildDir, { recursive: true, force: true });
  fs.mkdirSync(prebuildDir, { recursive: true });
  for (const name of [MODULE, CAPTURE, SESSIONS, ENGINE]) fs.copyFileSync(path.join(outDir, name), path.join(prebuildDir, name));
  const { module, sessions, engine } = checkPrebuild(prebuildDir);
  for (const [name, deps] of [[MODULE, module], [SESSIONS, sessions], [ENGINE, engine]]) {
    log(`prebuilds/linux-x64/${name}: needs ${deps.needed.join(', ')}; ${newestGlibc(deps.versions)}`);
  }
}

module.exports = { prebuildLinux, checkPrebuild, elfDependencies, newestGlibc, prebuildDir, GLIBC_FLOOR };

if (require.main === module) {
  try {
    prebuildLinux();
  } catch (error) {
    console.error(`vrin-app-audio: Linux prebuild failed (${error.message})`);
    process.exit(1);
  }
}
