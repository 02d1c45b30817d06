'use strict';
// Past the sound server's client limit: a start is refused with a code of its own while the
// server is up, and runs again once clients have gone.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { setTimeout: sleep } = require('node:timers/promises');
const { openCaptureStream } = require('../../lib/stream.js');

// Both servers serve 64 clients by default: more than that, each a `pactl subscribe` that stays.
const HOLDERS = 70;
const holders = [];
after(() => {
  for (const holder of holders) holder.kill('SIGKILL');
});

// pactl's own word on the connection: null once it connects.
function connectionFailure() {
  const info = spawnSync('pactl', ['info'], { encoding: 'utf8', timeout: 5000 });
  return info.status === 0 ? null : info.stderr.trim();
}

test('a server that serves its most clients refuses the start with ERR_SOUND_SERVER_FULL', async () => {
  assert.equal(connectionFailure(), null, 'the server answers');
  // A few holders at a time: many connecting at once fill the server's listen backlog, and
  // those refused there exit and are replaced.
  const alive = new Set();
  const deadline = Date.now() + 20_000;
  while (!/Connection terminated/.test(connectionFailure() ?? '') && Date.now() < deadline) {
    for (let i = 0; i < 5 && alive.size < HOLDERS; i++) {
      const holder = spawn('pactl', ['subscribe'], { stdio: 'ignore' });
      holders.push(holder);
      alive.add(holder);
      holder.on('exit', () => alive.delete(holder));
    }
    await sleep(50);
  }
  assert.match(connectionFailure() ?? 'none', /Connection terminated/, 'the server refuses pactl too');
  await assert.rejects(openCaptureStream(process.pid), {
    name: 'CaptureError', code: 'ERR_SOUND_SERVER_FULL', step: 'ActivateAudioInterfaceAsync', hresult: 0x80070047,
    message: 'the sound server refused another client: ActivateAudioInterfaceAsync failed (0x80070047)',
  });
  for (const holder of holders.splice(0)) holder.kill('SIGKILL');
  while (connectionFailure() !== null && Date.now() < deadline + 20_000) await sleep(50);
  const stream = await openCaptureStream(process.pid);
  stream.destroy();
});
