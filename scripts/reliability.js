'use strict';
// Reliability runs, each in a build folder of its own:
//   asan  the JavaScript suite on an AddressSanitizer + UndefinedBehaviorSanitizer build
//   tsan  the capture-core race harness on a ThreadSanitizer build (no Node involved)
//   fuzz  the libFuzzer targets (clang), each for a bounded number of runs
//   soak  the soak tests on the normal build; --short for the CI version
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const jobs = String(Math.max(2, require('node:os').availableParallelism?.() ?? 4));

function run(command, args, env = {}) {
  execFileSync(command, args, { stdio: 'inherit', cwd: root, env: { ...process.env, ...env } });
}

function configureAndBuild(buildDir, options, targets) {
  const nodeApiHeaders = require('node-api-headers').include_dir;
  const nodeAddonApi = path.dirname(require.resolve('node-addon-api/napi.h'));
  run('cmake', [
    '-S', root,
    '-B', path.join(root, buildDir),
    `-DNODE_API_HEADERS_DIR=${nodeApiHeaders}`,
    `-DNODE_ADDON_API_DIR=${nodeAddonApi}`,
    ...options,
  ]);
  run('cmake', ['--build', path.join(root, buildDir), '--parallel', jobs, '--target', ...targets]);
}

function sanitizerFlags(compileFlags) {
  const flags = compileFlags.join(' ');
  return [
    '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
    `-DCMAKE_C_FLAGS=${flags}`,
    `-DCMAKE_CXX_FLAGS=${flags}`,
    `-DCMAKE_EXE_LINKER_FLAGS=${flags}`,
    `-DCMAKE_SHARED_LINKER_FLAGS=${flags}`,
    `-DCMAKE_MODULE_LINKER_FLAGS=${flags}`,
  ];
}

// The runtime of the compiler that built the module; node itself is not instrumented, so the
// runtime must be loaded before anything else.
function gccRuntime(name) {
  const file = execFileSync('g++', [`-print-file-name=${name}`], { encoding: 'utf8' }).trim();
  return fs.realpathSync(file);
}

function asan() {
  const buildDir = 'build-asan';
  configureAndBuild(
    buildDir,
    [
      '-DCMAKE_C_COMPILER=gcc',
      '-DCMAKE_CXX_COMPILER=g++',
      ...sanitizerFlags([
        '-fsanitize=address,undefined',
        '-fno-sanitize-recover=undefined',
        '-fno-omit-frame-pointer',
      ]),
    ],
    ['vrin_app_audio_sim', 'vrin_app_capture_sim', 'vrin_app_sessions_sim', 'sim_control'],
  );
  run(process.execPath, ['--test', '--test-concurrency=1', 'test/js/'], {
    VRIN_SIM_BUILD_DIR: buildDir,
    LD_PRELOAD: gccRuntime('libasan.so'),
    // Node's own allocations are never freed at exit: leaks are not looked for.
    ASAN_OPTIONS: 'detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86',
    UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
  });
}

function tsan() {
  const buildDir = 'build-tsan';
  configureAndBuild(
    buildDir,
    [
      '-DCMAKE_C_COMPILER=gcc',
      '-DCMAKE_CXX_COMPILER=g++',
      '-DVRIN_BUILD_RACE_TESTS=ON',
      ...sanitizerFlags(['-fsanitize=thread', '-fno-omit-frame-pointer']),
    ],
    ['race_tests'],
  );
  run(path.join(root, buildDir, 'race_tests'), [], {
    TSAN_OPTIONS: 'halt_on_error=1:exitcode=66:second_deadlock_stack=1',
  });
}

// Runs per target for a few seconds each; --long multiplies them for a deeper local run.
const fuzzRuns = { window_handle_fuzz: 1000000, sample_buffer_fuzz: 1000 };
const fuzzTargets = Object.keys(fuzzRuns);

function fuzz(scale) {
  const buildDir = 'build-fuzz';
  configureAndBuild(
    buildDir,
    [
      '-DCMAKE_C_COMPILER=clang',
      '-DCMAKE_CXX_COMPILER=clang++',
      '-DVRIN_BUILD_FUZZERS=ON',
      ...sanitizerFlags([
        '-fsanitize=address,undefined',
        '-fsanitize=fuzzer-no-link',
        '-fno-sanitize-recover=undefined',
      ]),
    ],
    fuzzTargets,
  );
  for (const target of fuzzTargets) {
    // New inputs go to a scratch folder; the committed corpus is only read.
    const scratch = path.join(root, buildDir, 'corpus', target);
    fs.mkdirSync(scratch, { recursive: true });
    run(path.join(root, buildDir, target), [
      `-runs=${fuzzRuns[target] * scale}`,
      '-max_len=512',
      '-print_final_stats=1',
      `-artifact_prefix=${path.join(root, buildDir)}/`,
      scratch,
      path.join(root, 'fuzz', 'corpus', target),
    ]);
  }
}

function soak(short) {
  run(process.execPath, ['--expose-gc', '--test', '--test-concurrency=1', 'test/soak/'], {
    VRIN_SOAK: short ? 'short' : 'full',
  });
}

const commands = {
  asan,
  tsan,
  fuzz: () => fuzz(process.argv.includes('--long') ? 20 : 1),
  soak: () => soak(process.argv.includes('--short')),
};

const command = commands[process.argv[2]];
if (!command) {
  console.error(`usage: node scripts/reliability.js ${Object.keys(commands).join('|')}`);
  process.exit(2);
}
try {
  command();
} catch (error) {
  process.exit(error.status || 1);
}
