'use strict';
// This package beside what a user would pick instead, on one player, on a private server of each
// kind: `parec --monitor-stream` of the player's own sink input, and audify (RtAudio) reading the
// null sink's monitor, which plays that player alone. Each contender runs alone, in turn (the order
// turns each round), with an idle stretch of the server between them, and each job runs for
// `rounds` rounds. The costs are measured on a player that keeps --player-ms buffered (200 ms, as a
// media player does: on PulseAudio a player that keeps little makes the sink render so often that
// what a reader asks for is lost in it); the clicks on one that keeps 30 ms:
//   record: a WAV file for recordSeconds, at 1 s blocks (the command; parec --latency-msec=1000;
//           audify at 48000 frames; and the stream API at intervalMs 1000 written as audify's
//           consumer writes, the capture's cost without the command's);
//   stream: 20 ms blocks for streamSeconds (the stream API at intervalMs 20; parec at 20 ms;
//           audify at 960 frames);
//   click:  the time from writing a burst to the player until the consumer holds it, and from the
//           start until the first chunk with sound;
//   memory: resident memory per extra capture, each recording another player: 2 s after each
//           opens, as a user meets it; once each has run 5 s more, past the process's warm-up;
//           and so with V8's helper threads off (--single-threaded).
// CPU is the contender's process tree from its start to its end (bash's times), less an idle
// Node.js for the Node.js contenders, plus what the server processes spent over that time beyond
// their idle rate, measured in the stretches on either side.
//   node bench/peers/compare.js [--servers pulseaudio,pipewire] [--rounds 3] [--record-seconds 30]
//     [--stream-seconds 15] [--click-seconds 10] [--player-ms 200] [--no-audify] [--json]
//     [--baseline DIR]
// --baseline: also this package as built in another checkout DIR (its command and this bench's
// consumer there), in the same rounds: a change beside the code before it, in one run.
// Below each server's table: each contender's threads and the server's, once running, in CPU ms
// and wake-ups (times put on a core, from schedstat) per second.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { OnsetDetector, now, sleep, startPlayer } = require('../player');
const { SERVERS, childCpuMs, descendantNamed, latencies, percentile, quote } = require('../pulse');

const root = path.join(__dirname, '..', '..');
const node = quote(process.execPath);
// Where each Node.js contender's code is: this checkout's, or the baseline's.
const checkout = { ours: root, audify: root };
const consumerIn = (who) => path.join(checkout[who], 'bench', 'peers', 'consumer.js');
const IDLE_SECONDS = 4;
// Bursts written this long after a contender's start are counted: it is running by then.
const CLICKS_FROM_MS = 1000;
const EXTRA_CAPTURES = 3;
const MEMORY_WARM_MS = 5000;
// The clicks' player keeps little buffered, so that the latencies are mostly the consumers'.
const CLICK_PLAYER_MS = 30;
const SPEC = '--format=s16le --rate=48000 --channels=2';

// ---- Looking at threads from outside: CPU (ns) and how often each was put on a core. ----

function taskNote(pid) {
  const tasks = new Map();
  let processName;
  try {
    processName = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return tasks;
  }
  for (const tid of fs.readdirSync(`/proc/${pid}/task`, { throwIfNoEntry: false }) ?? []) {
    try {
      const [cpuNs, , runs] = fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
      const name = Number(tid) === pid ? 'main' : fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      tasks.set(`${pid}/${tid}`, { name: `${processName}:${name}`, cpuMs: cpuNs / 1e6, runs });
    } catch {
      // a thread that has ended since
    }
  }
  return tasks;
}

function note(pids) {
  const tasks = new Map();
  for (const pid of pids) if (pid) for (const [key, task] of taskNote(pid)) tasks.set(key, task);
  return { at: now(), tasks };
}

// Between two notes, by thread name: CPU ms per second and wake-ups (times run) per second.
function rates(from, to) {
  const seconds = (to.at - from.at) / 1000;
  const byName = {};
  let cpu = 0;
  let wakes = 0;
  for (const [key, task] of to.tasks) {
    const before = from.tasks.get(key) ?? { cpuMs: 0, runs: 0 };
    const entry = (byName[task.name] ??= { cpu: 0, wakes: 0 });
    entry.cpu += (task.cpuMs - before.cpuMs) / seconds;
    entry.wakes += (task.runs - before.runs) / seconds;
    cpu += (task.cpuMs - before.cpuMs) / seconds;
    wakes += (task.runs - before.runs) / seconds;
  }
  return { cpu, wakes, byName, seconds };
}

// What the server spent beyond its idle rate (the mean of two idle stretches) over `over`.
function added(over, idleBefore, idleAfter) {
  const idle = (get) => (get(idleBefore) + get(idleAfter)) / 2;
  const byName = {};
  for (const [name, entry] of Object.entries(over.byName)) {
    const rate = (r, field) => r.byName[name]?.[field] ?? 0;
    byName[name] = { cpu: entry.cpu - idle((r) => rate(r, 'cpu')), wakes: entry.wakes - idle((r) => rate(r, 'wakes')) };
  }
  return { cpu: over.cpu - idle((r) => r.cpu), wakes: over.wakes - idle((r) => r.wakes), byName };
}

// ---- One contender's run ----

// Runs the command line; answers its tree's CPU (ms), the server's rates over the run, and the
// contender's and the server's rates in its steady middle (past its start, before its end).
async function measureRun(commandLine, processName, seconds, context) {
  const started = now();
  const serverFrom = note(context.serverPids);
  const total = childCpuMs(commandLine, context.env);
  const noteAt = async (at) => {
    await sleep(started + at * 1000 - now());
    return { self: note([descendantNamed(total.shell.pid, processName)]), server: note(context.serverPids) };
  };
  const first = await noteAt(Math.min(3, seconds / 4));
  const last = await noteAt(seconds - 0.5);
  const cpuMs = await total;
  const serverTo = note(context.serverPids);
  return {
    cpuMs,
    server: rates(serverFrom, serverTo),
    steady: { self: rates(first.self, last.self), server: rates(first.server, last.server) },
  };
}

async function idleStretch(context) {
  const from = note(context.serverPids);
  await sleep(IDLE_SECONDS * 1000);
  return rates(from, note(context.serverPids));
}

// Runs each contender of a job alone, with idle stretches between, in the given order.
async function runJob(contenders, order, seconds, context) {
  const results = {};
  let idleBefore = await idleStretch(context);
  for (const who of order) {
    const { commandLine, processName, report } = contenders[who];
    const run = await measureRun(commandLine, processName, seconds, context);
    const idleAfter = await idleStretch(context);
    results[who] = {
      ...run,
      serverAdded: added(run.server, idleBefore, idleAfter),
      steadyServerAdded: added(run.steady.server, idleBefore, idleAfter),
      report: report ? JSON.parse(fs.readFileSync(report, 'utf8')) : null,
    };
    idleBefore = idleAfter;
  }
  return results;
}

function parecLine(sinkInput, latencyMs, output, seconds) {
  return `parec --monitor-stream=${sinkInput} --latency-msec=${latencyMs} ${SPEC} ${output} & sleep ${seconds}; kill $!; wait`;
}

function recordContenders(context, seconds, folder) {
  const file = (name) => quote(path.join(folder, name));
  const command = (who) => ({ processName: 'node',
    commandLine: `${node} ${quote(path.join(checkout[who], 'bin', 'vrin-app-audio.js'))} record --pid ${context.pid} ` +
      `--seconds ${seconds} ${file(`${who}.wav`)} 2>/dev/null` });
  return {
    ours: command('ours'),
    baseline: checkout.baseline ? command('baseline') : null,
    parec: { processName: 'parec', commandLine: parecLine(context.sinkInput, 1000, `--file-format=wav ${file('parec.wav')}`, seconds) },
    audify: { processName: 'node', report: path.join(folder, 'audify.json'),
      commandLine: `${node} ${quote(consumerIn('audify'))} audify record --seconds ${seconds} --frames 48000 ` +
        `--file ${file('audify.wav')} --audify ${quote(context.audify)} > ${file('audify.json')}` },
    // This package's stream in the place of audify's, in the same writer: the capture's own cost.
    bare: { processName: 'node', report: path.join(folder, 'bare.json'),
      commandLine: `${node} ${quote(consumerIn('ours'))} ours record --pid ${context.pid} --seconds ${seconds} ` +
        `--interval-ms 1000 --file ${file('bare.wav')} > ${file('bare.json')}` },
  };
}

function streamContenders(context, seconds, folder) {
  const report = (who) => path.join(folder, `${who}-stream.json`);
  const line = (who) => `${node} ${quote(consumerIn(who))} ${who === 'audify' ? who : 'ours'} stream --pid ${context.pid} ` +
    `--seconds ${seconds} --frames 960 --audify ${quote(context.audify ?? '')} > ${quote(report(who))}`;
  return {
    ours: { processName: 'node', report: report('ours'), commandLine: line('ours') },
    baseline: checkout.baseline ? { processName: 'node', report: report('baseline'), commandLine: line('baseline') } : null,
    parec: { processName: 'parec', commandLine: parecLine(context.sinkInput, 20, '--raw > /dev/null', seconds) },
    audify: { processName: 'node', report: report('audify'), commandLine: line('audify') },
  };
}

// parec's bursts, seen where its output arrives.
async function parecClicks(context, seconds) {
  const startedAt = now();
  const detector = new OnsetDetector(startedAt);
  const parec = spawn('parec', [`--monitor-stream=${context.sinkInput}`, '--latency-msec=20', '--raw',
    ...SPEC.split(' ')], { env: context.env, stdio: ['ignore', 'pipe', 'inherit'] });
  parec.stdout.on('data', (chunk) => detector.feed(chunk, now()));
  await sleep(seconds * 1000);
  parec.kill();
  return { startedAt, onsets: detector.onsets, firstSoundMs: detector.attachMs };
}

// A consumer's report. Not run synchronously: this process feeds the player meanwhile.
function runConsumer(nodeOptions, who, args, context) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...nodeOptions, consumerIn(who), who === 'audify' ? who : 'ours', ...args,
      '--frames', '960', '--audify', context.audify ?? ''], { env: context.env, stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.once('error', reject);
    child.once('close', (code) => (code === 0 ? resolve(JSON.parse(output)) : reject(new Error(`consumer ${args.join(' ')}: exit ${code}`))));
  });
}

async function consumerClicks(who, context, seconds) {
  const startedAt = now();
  return { startedAt, ...(await runConsumer([], who, ['click', '--pid', String(context.pid), '--seconds', String(seconds)], context)) };
}

async function clickJob(order, seconds, context) {
  const results = {};
  for (const who of order) {
    const run = who === 'parec' ? await parecClicks(context, seconds) : await consumerClicks(who, context, seconds);
    const lat = latencies(run.onsets, context.bursts(), run.startedAt + CLICKS_FROM_MS);
    if (lat.length === 0) throw new Error(`${who} heard no burst`);
    results[who] = { median: percentile(lat, 0.5), p95: percentile(lat, 0.95), clicks: lat.length,
      firstSoundMs: run.firstSoundMs };
    await sleep(500);
  }
  return results;
}

// The memory job as a user meets it (measured 2 s after each capture opens), once the process
// has warmed up (its first seconds include node's own one-off growth as the code gets hot), and
// warm with V8's helper threads off, whose allocators grow with the work the JavaScript gives them.
const MEMORY_VARIANTS = [
  { name: 'settled', nodeFlags: [], warmMs: 0 },
  { name: 'warm', nodeFlags: [], warmMs: MEMORY_WARM_MS },
  { name: 'single', nodeFlags: ['--single-threaded'], warmMs: MEMORY_WARM_MS },
];

async function memoryJob(contenders, context, latencyMs) {
  const { sinkInputOf } = require('../../scripts/pulse-server');
  const extra = Array.from({ length: EXTRA_CAPTURES }, () => startPlayer({ latencyMs }));
  try {
    const pids = [context.pid, ...extra.map((p) => p.player.pid)];
    for (const player of extra) await sinkInputOf(player.player.pid, context.env);
    const results = {};
    for (const { name, nodeFlags, warmMs } of MEMORY_VARIANTS) {
      results[name] = {};
      for (const who of contenders) {
        // A baseline's consumer may predate the warm-up.
        if (warmMs > 0 && who === 'baseline') continue;
        const warm = warmMs > 0 ? ['--warm-ms', String(warmMs)] : [];
        results[name][who] = await runConsumer(['--expose-gc', ...nodeFlags], who,
          ['memory', '--pids', pids.join(','), ...warm], context);
      }
    }
    return results;
  } finally {
    for (const player of extra) player.stop();
  }
}

function idleNodeMs(context) {
  return childCpuMs(`${node} -e ${quote('setTimeout(() => {}, 2000)')}`, context.env);
}

function checkReports(job, results) {
  for (const [who, result] of Object.entries(results)) {
    if (result.report && !(result.report.bytes > 0)) throw new Error(`${who} recorded nothing in the ${job} job`);
  }
}

// A player of that latency on the sink, once the server lists it: the job's context.
async function withPlayer(context, latencyMs, job) {
  const { sinkInputOf } = require('../../scripts/pulse-server');
  const playing = startPlayer({ latencyMs });
  try {
    const sinkInput = await sinkInputOf(playing.player.pid, context.env);
    await sleep(1000);
    return await job({ ...context, pid: playing.player.pid, sinkInput, bursts: () => playing.bursts, playerMs: latencyMs });
  } finally {
    playing.stop();
    await sleep(500);
  }
}

async function oneRound(round, context, settings) {
  const contenders = ['ours', ...(checkout.baseline ? ['baseline'] : []), 'parec', ...(context.audify ? ['audify'] : [])];
  const order = contenders.map((_, k) => contenders[(k + round) % contenders.length]);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vrin-peers-'));
  const progress = (what) => console.error(`bench: ${context.server}, round ${round + 1}: ${what}`);
  try {
    const pick = (all, who = contenders) => Object.fromEntries(who.map((name) => [name, all[name]]));
    const costs = await withPlayer(context, settings.playerMs, async (job) => {
      progress('record');
      const recorders = [...contenders, 'bare'];
      const record = await runJob(pick(recordContenders(job, settings.recordSeconds, folder), recorders),
        recorders.map((_, k) => recorders[(k + round) % recorders.length]), settings.recordSeconds, job);
      checkReports('record', record);
      progress('stream');
      const stream = await runJob(pick(streamContenders(job, settings.streamSeconds, folder)), order,
        settings.streamSeconds, job);
      checkReports('stream', stream);
      progress('memory');
      const memory = await memoryJob(contenders.filter((who) => who !== 'parec'), job, settings.playerMs);
      return { record, stream, memory };
    });
    progress('clicks');
    const click = await withPlayer(context, CLICK_PLAYER_MS, (job) => clickJob(order, settings.clickSeconds, job));
    return { ...costs, click, idleNodeMs: await idleNodeMs(context) };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

async function measureServer(serverName, settings) {
  const server = await SERVERS[serverName]();
  const savedEnv = { ...process.env };
  Object.assign(process.env, server.env);
  try {
    const context = {
      server: serverName, env: process.env, audify: settings.audify,
      serverPids: server.pids ? Object.values(server.pids) : [server.pid],
    };
    const rounds = [];
    for (let round = 0; round < settings.rounds; round++) rounds.push(await oneRound(round, context, settings));
    return rounds;
  } finally {
    for (const name of Object.keys(process.env)) if (!(name in savedEnv)) delete process.env[name];
    Object.assign(process.env, savedEnv);
    await server.stop();
  }
}

// ---- From rounds to rows ----

const NODE_CONTENDERS = new Set(['ours', 'baseline', 'audify', 'bare']);

// A job's CPU in % of one core: the tree (less an idle Node.js), and with the server's part.
function cpuPercent(round, job, who) {
  const result = round[job][who];
  if (!result) return null;
  const own = result.cpuMs - (NODE_CONTENDERS.has(who) ? round.idleNodeMs : 0);
  // Over its own time from start to end: audify's stop waits out the block it is in.
  const { seconds } = result.server;
  const server = result.serverAdded.cpu * seconds;
  const percent = (ms) => (ms / (seconds * 1000)) * 100;
  return { own: percent(own), server: percent(server), all: percent(own + server) };
}

function summary(values) {
  const list = values.filter((v) => v !== null && Number.isFinite(v));
  if (list.length === 0) return null;
  const sorted = [...list].sort((a, b) => a - b);
  return { median: percentile(sorted, 0.5), min: sorted[0], max: sorted[sorted.length - 1], rounds: list };
}

// Rows: [name, unit, per-round figure of each contender, which ratios, goal]; `self` (this
// checkout, or the baseline) in the place of this package.
function rowsOf(rounds, self = 'ours') {
  const each = (figure) => ({
    ours: summary(rounds.map((r) => figure(r, self))),
    parec: summary(rounds.map((r) => figure(r, 'parec'))),
    audify: summary(rounds.map((r) => figure(r, 'audify'))),
  });
  const ratio = (figure, against) => summary(rounds.map((r) => {
    const ours = figure(r, self);
    const other = figure(r, against);
    return ours !== null && other ? ours / other : null;
  }));
  const cpu = (job, part) => (r, who) => cpuPercent(r, job, who)?.[part] ?? null;
  const click = (field) => (r, who) => r.click[who]?.[field] ?? null;
  const memory = (variant) => (r, who) => (r.memory[variant]?.[who] ? r.memory[variant][who].kbPerExtra / 1024 : null);
  const memoryGoal = { text: "≤ audify's", met: (r) => (r.audify && r.ours ? r.ours.median <= r.audify.median : false) };
  const row = (name, unit, figure, goal) => ({ name, unit, ...each(figure),
    xParec: ratio(figure, 'parec'), xAudify: ratio(figure, 'audify'), goal });
  // This package's stream written as audify's consumer writes, in the place of this package.
  const bare = (figure) => (r, who) => figure(r, who === self ? 'bare' : who);
  const bareRow = self === 'ours'
    ? [row('  its stream in audify\'s writer: CPU + server', '% of a core', bare(cpu('record', 'all')))] : [];
  return [
    row('record a WAV file, 1 s blocks: CPU + server', '% of a core', cpu('record', 'all'),
      { text: '≤ 1.0× audify, ≤ 1.5× parec', met: (r) => r.xAudify?.median <= 1 && r.xParec.median <= 1.5 }),
    row('  its process tree', '% of a core', cpu('record', 'own')),
    ...bareRow,
    row('  its server CPU added (1 s)', '% of a core', cpu('record', 'server'),
      { text: '≤ 1.2× parec', met: (r) => r.xParec.median <= 1.2 }),
    row('live stream, 20 ms: CPU + server', '% of a core', cpu('stream', 'all'),
      { text: '≤ 1.0× audify (960 frames)', met: (r) => (r.xAudify ? r.xAudify.median <= 1 : r.xParec.median <= 1) }),
    row('  its process tree', '% of a core', cpu('stream', 'own')),
    row('  its server CPU added (20 ms)', '% of a core', cpu('stream', 'server'),
      { text: '≤ 1.2× parec', met: (r) => r.xParec.median <= 1.2 }),
    row('click to JavaScript, median', 'ms', click('median'),
      { text: "≤ parec's + 2 ms", met: (r) => r.ours.median <= r.parec.median + 2 }),
    row('click to JavaScript, p95', 'ms', click('p95'),
      { text: "≤ parec's + 5 ms", met: (r) => r.ours.median <= r.parec.median + 5 }),
    row('start to the first chunk with sound', 'ms', click('firstSoundMs'),
      { text: "≤ parec's + 10 ms", met: (r) => r.ours.median <= r.parec.median + 10 }),
    row('memory per extra capture, 2 s after it opens', 'MB', memory('settled'), memoryGoal),
    row(`memory per extra capture, once each has run ${MEMORY_WARM_MS / 1000 + 2} s`, 'MB', memory('warm'), memoryGoal),
    row('  the same, V8\'s helper threads off', 'MB', memory('single')),
  ];
}

// Where it goes once running: each contender's threads and the server's, CPU ms/s and wake-ups/s.
function threadLines(rounds, job) {
  const lines = [];
  for (const who of ['ours', 'baseline', 'bare', 'parec', 'audify']) {
    if (!rounds[0][job][who]) continue;
    const names = new Set(rounds.flatMap((r) => [
      ...Object.keys(r[job][who].steady.self.byName).map((n) => `self|${n}`),
      ...Object.keys(r[job][who].steadyServerAdded.byName).map((n) => `server|${n}`)]));
    const cells = [];
    for (const key of [...names].sort()) {
      const [side, name] = key.split('|');
      const pick = (r) => (side === 'self' ? r[job][who].steady.self.byName[name] : r[job][who].steadyServerAdded.byName[name]);
      const cpu = summary(rounds.map((r) => pick(r)?.cpu ?? 0)).median;
      const wakes = summary(rounds.map((r) => pick(r)?.wakes ?? 0)).median;
      if (Math.abs(cpu) < 0.05 && Math.abs(wakes) < 1) continue;
      cells.push(`${side === 'server' ? 'server ' : ''}${name} ${cpu.toFixed(2)} ms/s ${wakes.toFixed(0)}/s`);
    }
    lines.push(`${job}, ${who}: ${cells.join('; ')}`);
  }
  return lines;
}

const fixed = (value, digits) => (value === null || value === undefined ? '—' : value.toFixed(digits));
function cell(s, digits = 2) {
  if (!s) return '—';
  return `${fixed(s.median, digits)} [${fixed(s.min, digits)}–${fixed(s.max, digits)}]`;
}

function printRows(rows) {
  console.log('| row | unit | this package | parec | audify | × parec | × audify | goal |');
  console.log('|---|---|---:|---:|---:|---:|---:|---|');
  for (const row of rows) {
    const digits = row.unit === 'ms' ? 1 : 2;
    const verdict = row.goal && row.ours ? `${row.goal.met(row) ? 'met' : 'MISSED'}: ${row.goal.text}` : '';
    console.log(`| ${row.name} | ${row.unit} | ${cell(row.ours, digits)} | ${cell(row.parec, digits)} | ` +
      `${cell(row.audify, digits)} | ${cell(row.xParec)} | ${cell(row.xAudify)} | ${verdict} |`);
  }
}

function printServer(serverName, { rows, baselineRows, rounds }, settings) {
  console.log(`\n### ${serverName}: ${settings.rounds} rounds, each contender alone\n`);
  printRows(rows);
  if (baselineRows) {
    console.log(`\nThe baseline (${checkout.baseline}), in the same rounds:\n`);
    printRows(baselineRows);
  }
  console.log('\nOnce running, by thread (medians; server: beyond its idle rate):');
  for (const line of [...threadLines(rounds, 'record'), ...threadLines(rounds, 'stream')]) console.log(`- ${line}`);
  const clicks = rounds.map((r) => Object.entries(r.click).map(([who, c]) => `${who} ${c.clicks}`).join(', '));
  console.log(`\nBursts heard per round: ${clicks.join('; ')}. Idle Node.js taken off: ` +
    `${cell(summary(rounds.map((r) => r.idleNodeMs)), 0)} ms.`);
}

/** Runs the comparison on each server; prints its tables (or answers its rows). */
async function comparePeers(settings) {
  if (settings.baseline) checkout.baseline = settings.baseline;
  const results = {};
  for (const serverName of settings.servers) {
    const rounds = await measureServer(serverName, settings);
    results[serverName] = { rows: rowsOf(rounds), baselineRows: checkout.baseline ? rowsOf(rounds, 'baseline') : null, rounds };
  }
  return results;
}

function printComparison(results, settings) {
  console.log(`${os.cpus().length} cores, ${os.cpus()[0].model}, Node ${process.version}`);
  console.log(`record: ${settings.recordSeconds} s, stream: ${settings.streamSeconds} s, of a player at ` +
    `${settings.playerMs} ms latency; clicks: ${settings.clickSeconds} s of one at ${CLICK_PLAYER_MS} ms, each round. ` +
    'Figures: median [min–max] over rounds; ratios per round.');
  for (const [serverName, result] of Object.entries(results)) printServer(serverName, result, settings);
}

function jsonOf(results) {
  const jsonRows = (server, rows, of) => rows.map((row) => ({
    server, of, name: row.name.trim(), unit: row.unit, ours: row.ours, parec: row.parec, audify: row.audify,
    xParec: row.xParec, xAudify: row.xAudify, goal: row.goal && row.ours ? { text: row.goal.text, met: row.goal.met(row) } : null,
  }));
  return Object.entries(results).flatMap(([server, { rows, baselineRows }]) => [
    ...jsonRows(server, rows, 'this checkout'), ...(baselineRows ? jsonRows(server, baselineRows, 'baseline') : [])]);
}

function settingsFrom(argv) {
  const { values } = parseArgs({
    args: argv,
    options: {
      servers: { type: 'string' }, rounds: { type: 'string', default: '3' },
      'record-seconds': { type: 'string', default: '30' }, 'stream-seconds': { type: 'string', default: '15' },
      'click-seconds': { type: 'string', default: '10' }, 'player-ms': { type: 'string', default: '200' },
      'no-audify': { type: 'boolean', default: false },
      json: { type: 'boolean', default: false }, baseline: { type: 'string' },
    },
    strict: false,
  });
  return {
    servers: values.servers ? values.servers.split(',') : null,
    rounds: Number(values.rounds), recordSeconds: Number(values['record-seconds']),
    streamSeconds: Number(values['stream-seconds']), clickSeconds: Number(values['click-seconds']),
    playerMs: Number(values['player-ms']),
    withAudify: !values['no-audify'], json: values.json, baseline: values.baseline ? path.resolve(values.baseline) : null,
  };
}

module.exports = { comparePeers, printComparison, jsonOf, settingsFrom, note, rates, added };

if (require.main === module) {
  const settings = settingsFrom(process.argv.slice(2));
  settings.servers ??= ['pulseaudio', 'pipewire'];
  settings.audify = settings.withAudify ? require('./install').installPeers() : null;
  comparePeers(settings).then((results) => {
    if (settings.json) process.stdout.write(`${JSON.stringify(jsonOf(results))}\n`);
    else printComparison(results, settings);
  }).catch((error) => {
    console.error(`bench: ${error.stack}`);
    process.exit(1);
  });
}
