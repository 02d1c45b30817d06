'use strict';
// The counting player (counter_player.c): plays 1 + frame % 30000 on both channels for the
// seconds asked, once it prints "playing". Those still running at a suite's end are killed.
const { after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { firstLine } = require('./lines');

const COUNTER_PLAYER_NAME = 'counter_player';
const counterPlayer = path.join(__dirname, '..', '..', '..', 'build', 'Release', 'test', COUNTER_PLAYER_NAME);

const players = new Set();
after(() => {
  for (const player of players) player.kill('SIGKILL');
});

/** A counting player of `seconds`, once it plays; `exited` resolves with performance.now() at its end. */
async function playCounter(seconds) {
  const player = spawn(counterPlayer, [String(seconds)], { stdio: ['ignore', 'pipe', 'inherit'] });
  players.add(player);
  player.exited = new Promise((resolve) => player.once('exit', () => {
    players.delete(player);
    resolve(performance.now());
  }));
  const first = await firstLine(player.stdout).catch(() => 'exited');
  assert.equal(first, 'playing', 'the counting player did not start');
  return player;
}

module.exports = { playCounter, COUNTER_PLAYER_NAME };
