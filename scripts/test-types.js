'use strict';
// The type test: compiles test/types/ and every JavaScript and TypeScript example of the README
// as a project that installed the package would, with tsc --noEmit --strict and
// exactOptionalPropertyTypes, under each module resolution a consumer may use; once with the pinned TypeScript and @types/node, once with the
// newest the registry serves (installed into a temporary folder; skipped, saying so, when the
// registry cannot be reached).
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const sources = path.join(root, 'test', 'types');
// A registry that has not served two small packages by then is taken as out of reach.
const INSTALL_TIMEOUT_MS = 120_000;
// npm's codes for a registry it could not reach.
const UNREACHABLE = /\b(ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|ENOTCACHED)\b/;

// The strictest a consumer may be: exactOptionalPropertyTypes too, under which an option given
// as a value that may be undefined compiles only where the declarations allow undefined.
const common = {
  strict: true, exactOptionalPropertyTypes: true, noEmit: true, skipLibCheck: false, types: ['node'], target: 'es2022', lib: ['es2022'],
  // The README's JavaScript examples are checked as strictly as TypeScript, each a module of its own.
  allowJs: true, checkJs: true, moduleDetection: 'force',
};
// TypeScript 7 has no node10 resolution any more: no consumer of it can use that one.
const resolutions = {
  nodenext: { module: 'nodenext', moduleResolution: 'nodenext' },
  node10: { module: 'commonjs', moduleResolution: 'node10', removedIn: 7 },
  bundler: { module: 'esnext', moduleResolution: 'bundler' },
};

// The README's ```js and ```ts blocks, each named by the line it starts on.
function readmeExamples() {
  const lines = fs.readFileSync(path.join(root, 'README.md'), 'utf8').split('\n');
  const examples = [];
  let open = null;
  lines.forEach((line, index) => {
    const fence = /^```(\w*)\s*$/.exec(line);
    if (!fence) {
      if (open) open.lines.push(line);
    } else if (open) {
      if (['js', 'ts'].includes(open.language)) {
        examples.push({ file: `readme-line-${open.line}.${open.language}`, text: `${open.lines.join('\n')}\n` });
      }
      open = null;
    } else {
      open = { language: fence[1], line: index + 1, lines: [] };
    }
  });
  return examples;
}

// Electron is no dependency: the examples that use it are checked against the declarations of
// the few Electron names they use, as Electron declares them.
const ELECTRON_STUB = `declare module 'electron' {
  export interface DesktopCapturerSource { id: string; name: string; display_id: string }
  export const desktopCapturer: {
    getSources(options: { types: Array<'screen' | 'window'>; fetchWindowIcons?: boolean }): Promise<DesktopCapturerSource[]>;
  };
  export interface IpcMainInvokeEvent { sender: unknown }
  export const ipcMain: {
    handle(channel: string, listener: (event: IpcMainInvokeEvent, ...args: any[]) => Promise<any> | any): void;
  };
}
`;

// The compiler and @types/node of a node_modules folder.
function toolchain(modules) {
  const typescript = path.join(modules, 'typescript');
  const { version } = JSON.parse(fs.readFileSync(path.join(typescript, 'package.json'), 'utf8'));
  const types = JSON.parse(fs.readFileSync(path.join(modules, '@types', 'node', 'package.json'), 'utf8'));
  return {
    tsc: path.join(typescript, 'bin', 'tsc'),
    types: path.join(modules, '@types'),
    major: Number(version.split('.')[0]),
    label: `TypeScript ${version}, @types/node ${types.version}`,
  };
}

// The newest TypeScript and @types/node, in `folder`; null when the registry cannot be reached.
function installNewest(folder) {
  const args = ['install', '--prefix', folder, '--no-audit', '--no-fund', '--no-save', '--loglevel=error',
    '--fetch-retries=1', 'typescript@latest', '@types/node@latest'];
  const install = spawnSync('npm', args, { encoding: 'utf8', cwd: folder, timeout: INSTALL_TIMEOUT_MS });
  if (install.status === 0) return toolchain(path.join(folder, 'node_modules'));
  const said = `${install.stderr || ''}${install.error ? install.error.message : ''}`;
  if (UNREACHABLE.test(said) || install.error?.code === 'ETIMEDOUT') return null;
  throw new Error(`npm could not install the newest TypeScript:\n${said}`);
}

function compileAll({ tsc, types, major, label }) {
  const consumer = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-types-'));
  try {
    const modules = path.join(consumer, 'node_modules');
    fs.mkdirSync(modules);
    fs.symlinkSync(root, path.join(modules, 'vrin-app-audio'), 'dir');
    fs.symlinkSync(types, path.join(modules, '@types'), 'dir');
    for (const file of fs.readdirSync(sources)) fs.copyFileSync(path.join(sources, file), path.join(consumer, file));
    const examples = readmeExamples();
    if (examples.length === 0) throw new Error('the README has no example to check');
    for (const { file, text } of examples) fs.writeFileSync(path.join(consumer, file), text);
    fs.writeFileSync(path.join(consumer, 'electron-stub.d.ts'), ELECTRON_STUB);
    const all = [...fs.readdirSync(sources), ...examples.map((e) => e.file), 'electron-stub.d.ts'];
    for (const [name, { removedIn, ...options }] of Object.entries(resolutions)) {
      if (removedIn !== undefined && major >= removedIn) {
        console.log(`type test (${name}, ${label}): not run, that TypeScript has no ${name} resolution`);
        continue;
      }
      // The older resolution has no ES modules: the .mts files are left out there.
      const files = all.filter((f) => name !== 'node10' || !f.endsWith('.mts'));
      const config = path.join(consumer, `tsconfig.${name}.json`);
      fs.writeFileSync(config, JSON.stringify({ compilerOptions: { ...common, ...options }, files }));
      execFileSync(process.execPath, [tsc, '-p', config], { stdio: 'inherit', cwd: consumer });
      console.log(`type test (${name}, ${label}): ok`);
    }
  } finally {
    fs.rmSync(consumer, { recursive: true, force: true });
  }
}

function typeTest() {
  compileAll(toolchain(path.join(root, 'node_modules')));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-types-newest-'));
  try {
    const newest = installNewest(folder);
    if (newest === null) {
      console.log('type test with the newest TypeScript and @types/node skipped: the registry cannot be reached');
      return;
    }
    compileAll(newest);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

module.exports = { typeTest };

if (require.main === module) {
  try {
    typeTest();
  } catch (error) {
    process.exit(error.status || 1);
  }
}
