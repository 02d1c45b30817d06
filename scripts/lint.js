'use strict';
// The lint: ESLint over the JavaScript (eslint.config.js), clang-format's check over the C++
// (.clang-format), and clang-tidy's checks (.clang-tidy) over the C++ the Linux build compiles,
// from a compile_commands.json that CMake writes into build-lint/ (configured, never built).
//   node scripts/lint.js            the whole project
//   node scripts/lint.js FILE...    those files: JavaScript with ESLint, C++ with clang-format
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { configure, MissingPrerequisite } = require('./build');

const root = path.join(__dirname, '..');
const CPP_FOLDERS = ['src', 'platform', 'sim', 'test/unit', 'test/race', 'test/support', 'bench', 'fuzz'];
const CPP_FILE = /\.(c|cc|cpp|h|hpp)$/;
const JS_FILE = /\.(js|cjs|mjs)$/;
// What clang-tidy looks at: the module, its engines and the simulator, headers included.
const TIDY_SOURCES = '/(src|platform|sim)/';

class LintFailure extends Error {}

// Debian's package of each tool; scripts/setup's test group installs them.
function requireTool(command, debianPackage) {
  if (spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status !== 0) {
    throw new MissingPrerequisite(`${command} not found: install ${debianPackage} (Debian: apt-get install ` +
      `${debianPackage}, or scripts/setup test)`);
  }
}

function cppFiles() {
  return CPP_FOLDERS.flatMap((folder) => fs.readdirSync(path.join(root, folder), { recursive: true })
    .filter((file) => CPP_FILE.test(file)).map((file) => path.join(root, folder, file)));
}

// ESLint lints only what lies under its folder: a file elsewhere is linted from its own.
function byLintFolder(files) {
  const groups = new Map();
  for (const file of files) {
    const folder = file === '.' || file.startsWith(root + path.sep) ? root : path.dirname(file);
    groups.set(folder, [...(groups.get(folder) ?? []), file]);
  }
  return groups;
}

async function eslint(files) {
  const { ESLint } = require('eslint');
  const problems = [];
  for (const [cwd, group] of byLintFolder(files)) {
    const linter = new ESLint({ cwd, overrideConfigFile: path.join(root, 'eslint.config.js') });
    const results = await linter.lintFiles(group);
    const formatter = await linter.loadFormatter('stylish');
    if (results.some((result) => result.errorCount > 0)) problems.push(await formatter.format(results));
  }
  if (problems.length > 0) throw new LintFailure(`ESLint:\n${problems.join('\n')}`);
  console.log(`lint: ESLint, ${files.length === 1 && files[0] === '.' ? 'the project' : `${files.length} files`}: ok`);
}

// One line per file: its name and the lines clang-format would change.
function misformattedLines(said) {
  const lines = new Map();
  for (const [, file, line] of said.matchAll(/^(.+?):(\d+):\d+: error: /gm)) {
    lines.set(file, new Set([...(lines.get(file) ?? []), line]));
  }
  return [...lines].map(([file, at]) => `${path.relative(root, file)}:${[...at].join(',')}`).join('\n') || said;
}

function clangFormat(files) {
  requireTool('clang-format', 'clang-format');
  const check = spawnSync('clang-format', [`--style=file:${path.join(root, '.clang-format')}`,
    '--dry-run', '--Werror', ...files], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (check.status !== 0) {
    throw new LintFailure('clang-format: not formatted as .clang-format says (clang-format -i FILE):\n' +
      misformattedLines(check.stderr));
  }
  console.log(`lint: clang-format, ${files.length} files: ok`);
}

function clangTidy() {
  requireTool('clang-tidy', 'clang-tidy');
  requireTool('run-clang-tidy', 'clang-tidy');
  const buildDir = path.join(root, 'build-lint');
  configure({ tests: true, buildDir, options: ['-DCMAKE_EXPORT_COMPILE_COMMANDS=ON'], stdio: 'ignore' });
  const jobs = String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length));
  const check = spawnSync('run-clang-tidy', ['-quiet', '-p', buildDir, '-j', jobs, TIDY_SOURCES],
    { cwd: root, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (check.status !== 0) {
    // Its findings, each with the lines it points at; without colour codes.
    const output = `${check.stdout}${check.stderr}`.replace(/\x1b\[[0-9;]*m/g, '');
    const findings = output.split('\n').filter((line) => /^\S.*: (warning|error): /.test(line))
      .map((line) => (line.startsWith(root + path.sep) ? line.slice(root.length + 1) : line));
    throw new LintFailure(`clang-tidy:\n${[...new Set(findings)].join('\n') || output}`);
  }
  console.log('lint: clang-tidy: ok');
}

// Runs every step, then throws what the failed ones found, together.
async function runAll(steps) {
  const found = [];
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      if (!(error instanceof LintFailure)) throw error;
      found.push(error.message);
    }
  }
  if (found.length > 0) throw new LintFailure(found.join('\n'));
}

async function lintFiles(files) {
  const absolute = files.map((file) => path.resolve(file));
  const javascript = absolute.filter((file) => JS_FILE.test(file));
  const cpp = absolute.filter((file) => CPP_FILE.test(file));
  const other = absolute.filter((file) => !JS_FILE.test(file) && !CPP_FILE.test(file));
  if (other.length > 0) throw new LintFailure(`no lint for ${other.join(', ')}`);
  await runAll([
    ...(javascript.length > 0 ? [() => eslint(javascript)] : []),
    ...(cpp.length > 0 ? [() => clangFormat(cpp)] : []),
  ]);
}

/** The whole project's lint; throws LintFailure (what it found) or MissingPrerequisite. */
async function lint() {
  await runAll([
    () => eslint(['.']),
    () => clangFormat(cppFiles()),
    clangTidy,
  ]);
}

module.exports = { lint, lintFiles, LintFailure };

if (require.main === module) {
  const files = process.argv.slice(2);
  (files.length > 0 ? lintFiles(files) : lint()).catch((error) => {
    console.error(error instanceof LintFailure || error instanceof MissingPrerequisite
      ? `lint: ${error.message}` : error);
    process.exit(1);
  });
}
