'use strict';
// Cross-builds the add-on and its session-listing module for 64-bit Windows with mingw-w64,
// checks what each imports and exports, and puts them in prebuilds/win32-x64.
//   node scripts/build-windows.js [--test-targets]
// --test-targets also builds what the Windows suite needs besides the add-on.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build', 'win32-x64');
const outDir = path.join(buildDir, 'Release');
const prebuildDir = path.join(root, 'prebuilds', 'win32-x64');
const prebuild = path.join(prebuildDir, 'vrin_app_audio.node');
// The modules the package carries.
const shipped = ['vrin_app_audio', 'vrin_app_capture', 'vrin_app_sessions'];
const testTargets = ['vrin_app_audio_without_hook', 'vrin_test_helper', 'vrin_sim_engine',
  'sim_control'];

// A static mingw build imports Windows' own DLLs only: nothing of the toolchain's (libstdc++,
// libgcc, libwinpthread), and node.exe only through delay loading, which is not listed here.
const allowedImports = new Set(['kernel32.dll', 'user32.dll', 'ole32.dll', 'mmdevapi.dll', 'msvcrt.dll']);
const requiredExports = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

function requireTool(name) {
  if (spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status !== 0) {
    throw new Error(`${name} not found: it comes with Debian's cmake and g++-mingw-w64-x86-64-posix`);
  }
}

// The import and export names of a PE file, as objdump reads them.
function peNames(file) {
  const text = execFileSync('x86_64-w64-mingw32-objdump', ['-p', file], { encoding: 'utf8' });
  const imports = [...text.matchAll(/^\s*DLL Name: (\S+)/gm)].map((m) => m[1]);
  const table = text.split('[Ordinal/Name Pointer] Table')[1] || '';
  const exports = [...table.matchAll(/^\s*\[\s*\d+\] (\S+)$/gm)].map((m) => m[1]);
  return { imports, exports };
}

function checkModule(file) {
  const { imports, exports } = peNames(file);
  const unexpected = imports.filter((dll) => !allowedImports.has(dll.toLowerCase()));
  if (unexpected.length > 0) {
    throw new Error(`${path.basename(file)} imports ${unexpected.join(', ')}: only system DLLs may be imported`);
  }
  const missing = requiredExports.filter((name) => !exports.includes(name));
  if (missing.length > 0) throw new Error(`${path.basename(file)} does not export ${missing.join(', ')}`);
  return imports;
}

// The simulated engine stands in for the system's mmdevapi.dll only if it exports what the
// module imports from there, and its control add-on reaches the same engine only through it.
function checkSimEngine() {
  const simDir = path.join(outDir, 'sim');
  const engine = peNames(path.join(simDir, 'mmdevapi.dll'));
  if (!engine.exports.includes('ActivateAudioInterfaceAsync')) {
    throw new Error('sim/mmdevapi.dll does not export ActivateAudioInterfaceAsync');
  }
  const control = peNames(path.join(simDir, 'sim_control.node'));
  if (!control.imports.some((dll) => dll.toLowerCase() === 'mmdevapi.dll')) {
    throw new Error('sim/sim_control.node does not import the engine (mmdevapi.dll)');
  }
}

function buildWindows({ testTargets: withTestTargets = false } = {}) {
  for (const tool of ['cmake', 'x86_64-w64-mingw32-g++-posix', 'x86_64-w64-mingw32-dlltool',
    'x86_64-w64-mingw32-objdump']) {
    requireTool(tool);
  }
  const run = (args) => execFileSync('cmake', args, { stdio: 'inherit', cwd: root });
  run([
    '-S', root,
    '-B', buildDir,
    `-DCMAKE_TOOLCHAIN_FILE=${path.join(root, 'cmake', 'mingw-w64-x86_64.cmake')}`,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_HEADERS_DIR=${require('node-api-headers').include_dir}`,
    `-DNODE_ADDON_API_DIR=${path.dirname(require.resolve('node-addon-api/napi.h'))}`,
    `-DNODE_API_DEF=${require('node-api-headers').def_paths.node_api_def}`,
  ]);
  const targets = [...shipped, ...(withTestTargets ? testTargets : [])];
  run(['--build', buildDir, '--parallel', '--target', ...targets]);

  if (withTestTargets) checkSimEngine();

  fs.mkdirSync(prebuildDir, { recursive: true });
  for (const name of shipped) {
    const built = path.join(outDir, `${name}.node`);
    const imports = checkModule(built);
    const target = path.join(prebuildDir, `${name}.node`);
    fs.copyFileSync(built, target);
    console.log(`${path.relative(root, target)}: imports ${imports.join(', ')}`);
  }
}

module.exports = { buildWindows, outDir, prebuild, prebuildDir };

if (require.main === module) {
  try {
    buildWindows({ testTargets: process.argv.includes('--test-targets') });
  } catch (error) {
    console.error(`vrin-app-audio: Windows build failed (${error.message})`);
    process.exit(1);
  }
}
