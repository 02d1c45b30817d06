'use strict';
// The lint fails on what it is there for: an unused JavaScript variable, a C++ line that is not
// formatted as the project's .clang-format says; and passes their corrected forms.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const lintScript = path.join(__dirname, '..', '..', 'scripts', 'lint.js');
const hasClangFormat = spawnSync('sh', ['-c', 'command -v clang-format'], { stdio: 'ignore' }).status === 0;

// name, file, faulty text, what the lint says of it (a file:line pattern), corrected text
const CASES = [
  ['an unused JavaScript variable', 'unused.js',
    "'use strict';\nconst unused = 1;\nconsole.log('used');\n",
    /unused\.js\n\s+2:7\s+error\s+'unused' is assigned a value but never used\s+no-unused-vars/,
    "'use strict';\nconst used = 1;\nconsole.log(used);\n"],
  ['a misformatted C++ line', 'misformatted.cpp',
    'int twice(int x) {\n    return x*2;\n}\n',
    /not formatted as \.clang-format says[^]*misformatted\.cpp:2$/m,
    'int twice(int x) {\n    return x * 2;\n}\n'],
];

for (const [name, file, faulty, said, corrected] of CASES) {
  test(`the lint fails on ${name}, and passes it corrected`,
    { skip: file.endsWith('.cpp') && !hasClangFormat ? 'clang-format is not installed' : false }, () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-lint-'));
    try {
      const target = path.join(folder, file);
      fs.writeFileSync(target, faulty);
      const failed = spawnSync(process.execPath, [lintScript, target], { encoding: 'utf8' });
      assert.equal(failed.status, 1, failed.stdout + failed.stderr);
      assert.match(failed.stderr, said);

      fs.writeFileSync(target, corrected);
      const passed = spawnSync(process.execPath, [lintScript, target], { encoding: 'utf8' });
      assert.equal(passed.status, 0, passed.stdout + passed.stderr);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
}
