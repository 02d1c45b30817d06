'use strict';
// The pausable test player (helpers/player.c): a child process playing a sine, corked and
// uncorked on request.
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const binary = path.join(__dirname, '..', '..', '..', 'build', 'Release', 'test', 'pulse_test_player');

// Resolves once the player's stream runs.
function startPlayer(hz, amplitude, options = {}) {
  const child = spawn(binary, [String(hz), String(amplitude)], { stdio: ['pipe', 'pipe', 'inherit'], env: options.env });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const player = {
    pid: child.pid,
    async pause() {
      child.stdin.write('pause\n');
      if ((await next()) !== 'paused') throw new Error('the player did not pause');
    },
    async play() {
      child.stdin.write('play\n');
      if ((await next()) !== 'playing') throw new Error('the player did not resume');
    },
    stop() {
      child.stdin.end();
      return exited;
    },
  };
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    exited.then((code) => reject(new Error(`the player exited with ${code}`)));
    next().then((line) => (line === 'playing' ? resolve(player) : reject(new Error(line))));
  });
}

module.exports = { startPlayer };
