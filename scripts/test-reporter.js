'use strict';
// A reporter for node's test runner, beside its own: once the run is over, one line with the
// tests that did not pass, a cancelled one (a time-out, or one cut short by a failure around
// it) counted as plainly as a failed one, and then each of them by name.
//   node --test --test-reporter=tap --test-reporter-destination=stdout \
//     --test-reporter=./scripts/test-reporter.js --test-reporter-destination=stdout ...

const CANCELLED = new Set(['cancelledByParent', 'testTimeoutFailure']);

function describeFailure({ name, file, details }) {
  const kind = CANCELLED.has(details.error && details.error.failureType) ? 'cancelled' : 'failed';
  return { kind, line: `#   ${kind}: ${name}${file ? ` (${file})` : ''}` };
}

module.exports = async function* summary(source) {
  let passed = 0;
  const notPassed = [];
  for await (const { type, data } of source) {
    // Suites are counted by their tests.
    if (data && data.details && data.details.type === 'suite') continue;
    if (type === 'test:pass') passed++;
    if (type === 'test:fail') notPassed.push(describeFailure(data));
  }
  const cancelled = notPassed.filter(({ kind }) => kind === 'cancelled').length;
  yield `# did not pass ${notPassed.length} of ${passed + notPassed.length}: ` +
    `${notPassed.length - cancelled} failed, ${cancelled} cancelled\n`;
  for (const { line } of notPassed) yield `${line}\n`;
};

// The runner's arguments for its own reporter (the one it takes by default: the readable one on a
// terminal, else TAP, which the Windows build also needs in a file) and this one, both to
// standard output.
module.exports.reporterArguments = ({ reporter = __filename, alongside = process.stdout.isTTY ? 'spec' : 'tap' } = {}) => [
  `--test-reporter=${alongside}`, '--test-reporter-destination=stdout',
  `--test-reporter=${reporter}`, '--test-reporter-destination=stdout',
];
