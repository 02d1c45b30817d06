'use strict';
// The package's JavaScript layer in Windows node.exe: the start in a worker thread, which loads
// the add-on a second time, and the target checks, which have no signals to rely on here.
const assert = require('node:assert');
const { once } = require('node:events');
const path = require('node:path');
const { test } = require('node:test');

const { addonPath, startWindowProcess, stopWindowProcess } = require('./support');

const root = path.resolve(__dirname, '..', '..');
const { openCaptureStream, createCaptureStream } = require(path.join(root, 'lib', 'stream.js'));
const { processExists } = require(path.join(root, 'lib', 'target.js'));

const native = require(addonPath);

test('openCaptureStream runs the start in a worker, which answers the engine\'s refusal with its code', async () => {
  // Wine's audio engine has no process-loopback device: every activation fails.
  await assert.rejects(openCaptureStream(process.pid, { native }),
    { name: 'CaptureError', code: 'ERR_ACTIVATION_FAILED', message: 'activate result failed' });
  // The worker has ended and left nothing running: a start on this thread is not refused as busy.
  assert.throws(() => native.startCapture(process.pid), { message: 'activate result failed' });
});

test('a process that has ended is told from a running one, and refused before the start', async () => {
  const { child, pid } = await startWindowProcess();
  assert.strictEqual(processExists(pid), true);
  await stopWindowProcess(child);
  assert.strictEqual(processExists(pid), false);
  await assert.rejects(openCaptureStream(pid, { native }), { code: 'ERR_NO_SUCH_PROCESS' });
  const stream = createCaptureStream(pid, { native });
  const [error] = await once(stream, 'error');
  assert.strictEqual(error.code, 'ERR_NO_SUCH_PROCESS');
});
