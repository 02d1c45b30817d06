'use strict';
// The type test: compiles test/types/ and every JavaScript and TypeScript example of the README
// as a project that installed the package would, with tsc --noEmit --strict, under each module
// resolution a consumer may use.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const tsc = path.join(path.dirname(require.resolve('typescript/package.json')), 'bin', 'tsc');
const sources = path.join(root, 'test', 'types');

const common = {
  strict: true, noEmit: true, skipLibCheck: false, types: ['node'], target: 'es2022', lib: ['es2022'],
  // The README's JavaScript examples are checked as strictly as TypeScript, each a module of its own.
  allowJs: true, checkJs: true, moduleDetection: 'force',
};
const resolutions = {
  nodenext: { module: 'nodenext', moduleResolution: 'nodenext' },
  node10: { module: 'commonjs', moduleResolution: 'node10' },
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

function typeTest() {
  const consumer = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-types-'));
  try {
    const modules = path.join(consumer, 'node_modules');
    fs.mkdirSync(modules);
    fs.symlinkSync(root, path.join(modules, 'vrin-app-audio'), 'dir');
    fs.symlinkSync(path.join(root, 'node_modules', '@types'), path.join(modules, '@types'), 'dir');
    for (const file of fs.readdirSync(sources)) fs.copyFileSync(path.join(sources, file), path.join(consumer, file));
    const examples = readmeExamples();
    if (examples.length === 0) throw new Error('the README has no example to check');
    for (const { file, text } of examples) fs.writeFileSync(path.join(consumer, file), text);
    fs.writeFileSync(path.join(consumer, 'electron-stub.d.ts'), ELECTRON_STUB);
    const all = [...fs.readdirSync(sources), ...examples.map((e) => e.file), 'electron-stub.d.ts'];
    for (const [name, options] of Object.entries(resolutions)) {
      // The older resolution has no ES modules: the .mts files are left out there.
      const files = all.filter((f) => name !== 'node10' || !f.endsWith('.mts'));
      const config = path.join(consumer, `tsconfig.${name}.json`);
      fs.writeFileSync(config, JSON.stringify({ compilerOptions: { ...common, ...options }, files }));
      execFileSync(process.execPath, [tsc, '-p', config], { stdio: 'inherit', cwd: consumer });
      console.log(`type test (${name}): ok`);
    }
  } finally {
    fs.rmSync(consumer, { recursive: true, force: true });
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
