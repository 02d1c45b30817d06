'use strict';
// What each server does with each request of a monitor stream: monitor_probe.cpp asks for one
// buffering and set of flags after another, on a player that keeps --player-ms buffered, and the
// engine itself reads the same player at reader intervals of 20, 100 and 1000 ms. For each: what
// the server granted, how often data came, the client's threads (CPU and wake-ups a second, the
// libpulse thread's apart) and the server's beyond its idle rate, measured in the stretches on
// either side.
//   node bench/peers/requests.js [--servers pulseaudio,pipewire] [--seconds 8] [--player-ms 200]
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { added, note, rates } = require('./compare');
const { sleep, startPlayer } = require('../player');
const { SERVERS } = require('../pulse');

const probe = path.join(__dirname, '..', '..', 'build-bench', 'peers', 'monitor_probe');
const IDLE_SECONDS = 3;
// Past the start, so that the figures are the stream's once running.
const SETTLE_SECONDS = 2;

const REQUESTS = [
  { fragsize: 10 }, { fragsize: 20 }, { fragsize: 50 }, { fragsize: 100 }, { fragsize: 1000 },
  { fragsize: 20, adjust: 0 }, { fragsize: 1000, adjust: 0 }, { fragsize: -1, adjust: 0 },
  { fragsize: 20, adjust: 0, early: 1 }, { fragsize: 20, timing: 0, query: 0 }, { fragsize: 20, float: 0 },
];
const READER_INTERVALS = [20, 100, 1000];

function buildProbe() {
  fs.mkdirSync(path.dirname(probe), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'libpulse'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('c++', ['-std=c++17', '-O2', '-o', probe, path.join(__dirname, 'monitor_probe.cpp'), ...flags],
    { stdio: 'inherit' });
}

function describe(request) {
  const parts = [request.fragsize < 0 ? 'fragsize default' : `fragsize ${request.fragsize} ms`];
  if (request.adjust !== 0) parts.push('ADJUST_LATENCY');
  if (request.early) parts.push('EARLY_REQUESTS');
  if (request.timing === 0) parts.push('no timing updates or latency query');
  if (request.float === 0) parts.push('s16');
  return parts.join(', ');
}

function probeArguments(request) {
  const names = { fragsize: 'fragsize-ms', adjust: 'adjust', early: 'early', timing: 'timing', query: 'query', float: 'float' };
  return Object.entries(request).flatMap(([name, value]) => [`--${names[name]}`, String(value)]);
}

// Runs the command; its threads and the server's, noted once it runs and shortly before it ends.
async function measure(command, args, seconds, context) {
  const child = spawn(command, args, { env: context.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  const closed = new Promise((resolve) => child.once('close', resolve));
  await sleep(SETTLE_SECONDS * 1000);
  const from = { self: note([child.pid]), server: note(context.serverPids) };
  await sleep((seconds - SETTLE_SECONDS - 1) * 1000);
  const to = { self: note([child.pid]), server: note(context.serverPids) };
  await closed;
  return { report: JSON.parse(output), self: rates(from.self, to.self), server: rates(from.server, to.server) };
}

async function idle(context) {
  const from = note(context.serverPids);
  await sleep(IDLE_SECONDS * 1000);
  return rates(from, note(context.serverPids));
}

function line(what, result, idleBefore, idleAfter, seconds) {
  const server = added(result.server, idleBefore, idleAfter);
  const libpulse = Object.entries(result.self.byName).find(([name]) => name.endsWith(':threaded-ml'))?.[1];
  const granted = result.report.fragsizeMs === undefined ? '' : `${result.report.fragsizeMs} ms`;
  return `| ${what} | ${granted} | ${(result.report.callbacks / seconds).toFixed(0)} | ` +
    `${libpulse ? libpulse.wakes.toFixed(0) : '—'} | ${result.self.cpu.toFixed(2)} | ${server.cpu.toFixed(2)} | ${server.wakes.toFixed(0)} |`;
}

async function measureServer(serverName, settings) {
  const { sinkInputOf } = require('../../scripts/pulse-server');
  const server = await SERVERS[serverName]();
  const env = { ...process.env, ...server.env };
  const savedEnv = { ...process.env };
  Object.assign(process.env, server.env);
  const playing = startPlayer({ latencyMs: settings.playerMs });
  try {
    const context = { env, serverPids: server.pids ? Object.values(server.pids) : [server.pid] };
    const sinkInput = await sinkInputOf(playing.player.pid, env);
    await sleep(1000);
    console.log(`\n### ${serverName}, a player that keeps ${settings.playerMs} ms\n`);
    console.log('| request | fragsize granted | data callbacks /s | libpulse thread wake-ups /s | client CPU ms/s | server CPU ms/s beyond idle | server wake-ups /s beyond idle |');
    console.log('|---|---:|---:|---:|---:|---:|---:|');
    let idleBefore = await idle(context);
    const runs = [
      ...REQUESTS.map((request) => [describe(request), probe,
        ['--sink-input', String(sinkInput), '--seconds', String(settings.seconds), ...probeArguments(request)]]),
      ...READER_INTERVALS.map((interval) => [`this package, a reader every ${interval} ms`, process.execPath,
        [path.join(__dirname, 'consumer.js'), 'ours', 'stream', '--pid', String(playing.player.pid),
          '--seconds', String(settings.seconds), '--interval-ms', String(interval)]]),
    ];
    for (const [what, command, args] of runs) {
      const result = await measure(command, args, settings.seconds, context);
      const idleAfter = await idle(context);
      // The consumer's data callbacks are its stream's chunks.
      result.report.callbacks ??= result.report.chunks;
      console.log(line(what, result, idleBefore, idleAfter, settings.seconds));
      idleBefore = idleAfter;
    }
  } finally {
    playing.stop();
    for (const name of Object.keys(process.env)) if (!(name in savedEnv)) delete process.env[name];
    Object.assign(process.env, savedEnv);
    await server.stop();
  }
}

async function main() {
  const { values } = parseArgs({ options: {
    servers: { type: 'string', default: 'pulseaudio,pipewire' }, seconds: { type: 'string', default: '8' },
    'player-ms': { type: 'string', default: '200' },
  } });
  const settings = { seconds: Number(values.seconds), playerMs: Number(values['player-ms']) };
  buildProbe();
  for (const serverName of values.servers.split(',')) await measureServer(serverName, settings);
}

main().catch((error) => {
  console.error(`bench: ${error.stack}`);
  process.exit(1);
});
