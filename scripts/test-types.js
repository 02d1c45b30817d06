'use strict';
// The type test: compiles test/types/ as a project that installed the package would, with
// tsc --noEmit, under each module resolution a consumer may use.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const tsc = path.join(path.dirname(require.resolve('typescript/package.json')), 'bin', 'tsc');
const sources = path.join(root, 'test', 'types');

const common = { strict: true, noEmit: true, skipLibCheck: false, types: ['node'], target: 'es2022', lib: ['es2022'] };
const resolutions = {
  nodenext: { module: 'nodenext', moduleResolution: 'nodenext' },
  node10: { module: 'commonjs', moduleResolution: 'node10' },
  bundler: { module: 'esnext', moduleResolution: 'bundler' },
};

function typeTest() {
  const consumer = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-types-'));
  try {
    const modules = path.join(consumer, 'node_modules');
    fs.mkdirSync(modules);
    fs.symlinkSync(root, path.join(modules, 'vrin-app-audio'), 'dir');
    fs.symlinkSync(path.join(root, 'node_modules', '@types'), path.join(modules, '@types'), 'dir');
    for (const file of fs.readdirSync(sources)) fs.copyFileSync(path.join(sources, file), path.join(consumer, file));
    for (const [name, options] of Object.entries(resolutions)) {
      const files = fs.readdirSync(sources).filter((f) => name !== 'node10' || f.endsWith('.ts'));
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
