'use strict';
// Benchmark of the PulseAudio backend beside parec: one player (pacat, fed in real time with 50 ms
// tone bursts every 500 ms over a quiet tone) is recorded at once by the module, in a recorder
// process of its own, and by `parec --monitor-stream=<its sink input>`. Measures the CPU time each
// consumer spent, the attach latency (from the start of the capture until the player's first
// samples are in hand) and the latency from writing a burst to the player until the consumer has
// its first samples in hand. Then what recording costs a user, beside parec on the same player:
// the command recording to a WAV file against `parec --file-format=wav --latency-msec=20`, and
// the stream API read every 20 ms against parec at 20 ms, each less an idle Node.js for the same
// time. Runs on a private PulseAudio server, or a private PipeWire one.
//   node bench/pulse.js [--server pulseaudio|pipewire] [--seconds N] [--record-seconds N] [--poll-ms N]
// npm run bench takes its rows from measureLinuxEngine().
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const readline = require('node:readline');
const { parseArgs } = require('node:util');

const { BYTES_PER_FRAME, OnsetDetector, PLAYER_LATENCY_MS, RATE, now, sleep, startPlayer } = require('./player');

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// CPU time of a process (or "self/task/<tid>": a thread) so far: from schedstat in ns where the
// kernel keeps it (a process's is its main thread's), else from stat in clock ticks.
function cpuMsOf(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
  } catch {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
    return (ticks * 1000) / CLOCK_TICKS;
  }
}

// ---- The recorder process: the module's side, measured on its own. ----

async function pollFor(ms, pollMs, onPoll) {
  const deadline = now() + ms;
  while (now() < deadline) {
    await sleep(pollMs);
    onPoll();
  }
}

function threadIds() {
  return new Set(fs.readdirSync('/proc/self/task'));
}

function threadsCpuMs(ids) {
  let total = 0;
  for (const id of ids) {
    try {
      total += cpuMsOf(`self/task/${id}`);
    } catch {
      // a thread that has ended since
    }
  }
  return total;
}

async function runRecorder(pid, seconds, pollMs) {
  const audio = require('..');
  const ms = (usage) => (usage.user + usage.system) / 1000;
  // The same polling loop without a capture: what node itself costs.
  const idleStart = process.cpuUsage();
  await pollFor(seconds * 1000, pollMs, () => audio.readSamples());
  const idleCpuMs = ms(process.cpuUsage(idleStart));

  const before = threadIds();
  const busyStart = process.cpuUsage();
  const detector = new OnsetDetector(now());
  audio.startCapture(pid);
  const engineThreads = [...threadIds()].filter((id) => !before.has(id));
  process.stdout.write('capturing\n');
  let bytes = 0;
  await pollFor(seconds * 1000, pollMs, () => {
    const chunk = audio.readSamples();
    if (chunk === null) return;
    bytes += chunk.length;
    detector.feed(chunk, now());
  });
  const engineCpuMs = threadsCpuMs(engineThreads);
  const perThread = engineThreads.map((id) => {
    try {
      return { name: fs.readFileSync(`/proc/self/task/${id}/comm`, 'utf8').trim(), ms: cpuMsOf(`self/task/${id}`) };
    } catch {
      return { name: 'ended', ms: 0 };
    }
  });
  audio.stopCapture();
  const cpuMs = ms(process.cpuUsage(busyStart));
  process.stdout.write(`${JSON.stringify({ idleCpuMs, cpuMs, engineCpuMs, bytes, onsets: detector.onsets,
    attachMs: detector.attachMs, perThread })}\n`);
}

// ---- What recording costs: whole processes, each timed by bash's times. ----

// Runs the command line in bash for its side effects and answers the CPU its children used, ms.
// The promise carries the shell, as `shell`.
function childCpuMs(commandLine, env) {
  let shell;
  const done = new Promise((resolve, reject) => {
    shell = spawn('bash', ['-c', `${commandLine}\ntimes`], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    shell.stdout.on('data', (chunk) => (out += chunk));
    shell.once('error', reject);
    shell.once('close', () => {
      // The second line: the children's user and system time, as 1m2.345s.
      const children = out.trim().split('\n').pop().split(' ');
      const ms = (text) => {
        const [, minutes, seconds] = /(\d+)m([\d.]+)s/.exec(text);
        return (Number(minutes) * 60 + Number(seconds)) * 1000;
      };
      resolve(ms(children[0]) + ms(children[1]));
    });
  });
  done.shell = shell;
  return done;
}

const quote = (word) => `'${String(word).replace(/'/g, "'\\''")}'`;

// A consumer of the stream API: reads every 20 ms for the given seconds.
async function runStreamConsumer(pid, seconds) {
  const { openCaptureStream } = require('../lib/stream.js');
  const stream = await openCaptureStream(pid, { intervalMs: 20 });
  let bytes = 0;
  stream.on('data', (chunk) => (bytes += chunk.length));
  await sleep(seconds * 1000);
  stream.stop();
  process.stdout.write(`${bytes}\n`);
}

// What kind of work a thread of ours does, by its name.
function threadKind(tid, pid, name) {
  if (tid === pid) return 'javascript';
  if (name === 'threaded-ml') return 'engine';
  if (name === 'vrin-capture') return 'capture';
  return 'other'; // libuv's pool (the file writes) and V8's helpers
}

function childrenOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim().split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

// The first process named `name` under pid, by a breadth-first walk.
function descendantNamed(pid, name) {
  for (let queue = childrenOf(pid); queue.length > 0;) {
    const next = queue.shift();
    try {
      if (fs.readFileSync(`/proc/${next}/comm`, 'utf8').trim() === name) return next;
    } catch {
      continue;
    }
    queue.push(...childrenOf(next));
  }
  return null;
}

// Each thread's CPU so far, ns, and when it was read: read here, so that nothing is started in
// the measured process tree.
function threadNote(pid) {
  const threads = new Map();
  if (pid !== null) {
    for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
      try {
        const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        threads.set(tid, { kind: threadKind(Number(tid), pid, name), cpuMs: cpuMsOf(`${pid}/task/${tid}`) });
      } catch {
        // a thread that has ended since
      }
    }
  }
  return { at: now(), threads };
}

// Each kind's CPU between two notes, ms per second.
function steadyRates(from, to) {
  const seconds = (to.at - from.at) / 1000;
  const rates = { javascript: 0, engine: 0, capture: 0, other: 0 };
  for (const [tid, { kind, cpuMs }] of to.threads) {
    rates[kind] += (cpuMs - (from.threads.get(tid)?.cpuMs ?? 0)) / seconds;
  }
  rates.all = rates.javascript + rates.engine + rates.capture + rates.other;
  return rates;
}

// A consumer's CPU, ms, as childCpuMs; and its steady CPU by thread, ms per second, between
// `from` and `to` seconds after its start.
async function measureConsumer(commandLine, env, name, { from, to }) {
  const started = now();
  const total = childCpuMs(commandLine, env);
  const noteAt = async (seconds) => {
    await sleep(started + seconds * 1000 - now());
    return threadNote(descendantNamed(total.shell.pid, name));
  };
  const first = await noteAt(from);
  const last = await noteAt(to);
  return { cpuMs: await total, rates: steadyRates(first, last) };
}

// The CPU time, ms, of the command recording to a WAV file, of the stream API read every 20 ms,
// of parec in each way, and of an idle Node.js for as long: all on the same player at once. Also
// each one's steady CPU by thread, ms per second, from past its start to near its end.
async function measureRecording(pid, sinkInput, seconds, env) {
  const path = require('node:path');
  const folder = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vrin-bench-'));
  const file = (name) => quote(path.join(folder, name));
  const node = quote(process.execPath);
  const bin = quote(path.join(__dirname, '..', 'bin', 'vrin-app-audio.js'));
  const window = { from: Math.min(5, seconds / 3), to: seconds - 0.5 };
  const parec = (extra) => `parec --monitor-stream=${sinkInput} --latency-msec=20 ${extra} & sleep ${seconds}; kill $!; wait`;
  try {
    // What waking a Node.js thread every 20 ms costs by itself: the stream's JavaScript floor.
    const timer = `setInterval(() => {}, 20); setTimeout(() => process.exit(0), ${seconds * 1000})`;
    const [record, parecWav, stream, parecRaw, idle, bareTimer] = await Promise.all([
      measureConsumer(`${node} ${bin} record --pid ${pid} --seconds ${seconds} ${file('record.wav')} 2>/dev/null`, env, 'node', window),
      measureConsumer(parec(`--file-format=wav ${file('parec.wav')}`), env, 'parec', window),
      measureConsumer(`${node} ${quote(__filename)} --stream-consumer ${pid} --seconds ${seconds} >/dev/null`, env, 'node', window),
      measureConsumer(parec('--raw >/dev/null'), env, 'parec', window),
      childCpuMs(`${node} -e ${quote(`setTimeout(() => {}, ${seconds * 1000})`)}`, env),
      measureConsumer(`${node} -e ${quote(timer)}`, env, 'node', window),
    ]);
    return {
      record: record.cpuMs, parecWav: parecWav.cpuMs, stream: stream.cpuMs, parecRaw: parecRaw.cpuMs, idle,
      steady: { record: record.rates, parecWav: parecWav.rates, stream: stream.rates, parecRaw: parecRaw.rates,
        timer: bareTimer.rates },
    };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// ---- The conductor: server, player, both consumers, the table. ----

function startParec(sinkInput) {
  const detector = new OnsetDetector(now());
  const parec = spawn('parec', [`--monitor-stream=${sinkInput}`, '--raw', '--format=s16le',
    `--rate=${RATE}`, '--channels=2', '--latency-msec=10'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let bytes = 0;
  parec.stdout.on('data', (chunk) => {
    bytes += chunk.length;
    detector.feed(chunk, now());
  });
  return { parec, detector, bytes: () => bytes };
}

// Latency of each onset after the write of the burst it belongs to.
function latencies(onsets, bursts, from) {
  const result = [];
  for (const at of onsets) {
    const burst = bursts.filter((written) => written <= at).pop();
    if (burst !== undefined && burst >= from) result.push(at - burst);
  }
  return result.sort((a, b) => a - b);
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function row(cells) {
  return `| ${cells.join(' | ')} |`;
}

function printTable(seconds, pollMs, module, parec) {
  const line = (name, cpuMs, lat, bytes) => row([
    name,
    cpuMs.toFixed(0),
    ((cpuMs / (seconds * 1000)) * 100).toFixed(2),
    lat.length ? percentile(lat, 0.5).toFixed(1) : '-',
    lat.length ? percentile(lat, 0.95).toFixed(1) : '-',
    String(lat.length),
    (bytes / BYTES_PER_FRAME / RATE).toFixed(2),
  ]);
  console.log(`\n${seconds} s of capture, one player at ${PLAYER_LATENCY_MS} ms latency; ` +
    `the module polled every ${pollMs} ms\n`);
  console.log(row(['consumer', 'CPU ms', 'CPU %', 'latency p50 ms', 'latency p95 ms', 'bursts', 'audio s']));
  console.log(row(['---', '---:', '---:', '---:', '---:', '---:', '---:']));
  console.log(line('vrin engine threads', module.engineCpuMs, module.latencies, module.bytes));
  console.log(line('vrin recorder, all of it', module.cpuMs - module.idleCpuMs, module.latencies, module.bytes));
  console.log(line('parec --monitor-stream', parec.cpuMs, parec.latencies, parec.bytes));
  console.log('\nEngine threads: its main loop and the capture thread. All of it: the recorder ' +
    `process less the same polling without a capture (${module.idleCpuMs.toFixed(0)} ms), so with ` +
    'the read-out into JavaScript and the burst detection. Latency runs from writing a burst to ' +
    'the player until the consumer holds its first samples; both include the player\'s buffering.');
}

const SERVERS = {
  pulseaudio: () => require('../scripts/pulse-server').startPrivateServer(),
  pipewire: () => require('../scripts/pipewire-server').startPrivatePipeWire(),
};

// Both consumers on one player on a private server of that kind: their figures.
async function measure(serverName, seconds, pollMs, recordSeconds) {
  const { sinkInputOf } = require('../scripts/pulse-server');
  const server = await SERVERS[serverName]();
  const savedEnv = { ...process.env };
  Object.assign(process.env, server.env);
  const playing = startPlayer();
  let parec = null;
  try {
    const sinkInput = await sinkInputOf(playing.player.pid);
    const recorder = spawn(process.execPath, [__filename, '--recorder', String(playing.player.pid),
      '--seconds', String(seconds), '--poll-ms', String(pollMs)], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: recorder.stdout });
    const iterator = lines[Symbol.asyncIterator]();
    const first = (await iterator.next()).value;
    if (first !== 'capturing') throw new Error(`recorder: ${first}`);
    parec = startParec(sinkInput);
    const from = now() + 200; // bursts both consumers were ready for
    const report = JSON.parse((await iterator.next()).value);
    const parecCpuMs = cpuMsOf(parec.parec.pid);
    const parecFigures = { cpuMs: parecCpuMs, latencies: latencies(parec.detector.onsets, playing.bursts, from),
      bytes: parec.bytes(), attachMs: parec.detector.attachMs };
    parec.parec.kill();
    parec = null;
    const recording = await measureRecording(playing.player.pid, sinkInput, recordSeconds, process.env);
    return {
      module: { ...report, latencies: latencies(report.onsets, playing.bursts, from) },
      parec: parecFigures,
      recording,
    };
  } finally {
    if (parec) parec.parec.kill();
    playing.stop();
    for (const name of Object.keys(process.env)) if (!(name in savedEnv)) delete process.env[name];
    Object.assign(process.env, savedEnv);
    await server.stop();
  }
}

// The recording rows' figures: each consumer less the idle Node.js (the command and the stream
// consumer), in % of one core, and the ratio to parec's.
function recordingFigures({ record, parecWav, stream, parecRaw, idle }, seconds) {
  const percent = (cpuMs) => (cpuMs / (seconds * 1000)) * 100;
  return {
    record: { value: percent(record - idle), floor: percent(parecWav), ratio: (record - idle) / parecWav },
    stream: { value: percent(stream - idle), floor: percent(parecRaw), ratio: (stream - idle) / parecRaw },
    idle: percent(idle),
  };
}

// Where each consumer's CPU goes once it runs, ms per second, by thread; parec has one.
function printSteady({ steady }) {
  const cells = (rates) => ['javascript', 'engine', 'capture', 'other', 'all'].map((kind) => rates[kind].toFixed(2));
  console.log('\nOnce running (CPU ms per second, by thread, between the two notes):');
  console.log(row(['consumer', 'JavaScript', 'engine main loop', 'capture thread', 'other (writes, V8)', 'all', 'parec', 'ratio']));
  console.log(row(['---', '---:', '---:', '---:', '---:', '---:', '---:', '---:']));
  for (const [name, against] of [['record', 'parecWav'], ['stream', 'parecRaw']]) {
    const rates = steady[name];
    const floor = steady[against].all;
    console.log(row([name, ...cells(rates), floor.toFixed(2), (rates.all / floor).toFixed(2)]));
  }
  console.log(row(['a bare Node.js timer every 20 ms', ...cells(steady.timer), steady.parecRaw.all.toFixed(2),
    (steady.timer.all / steady.parecRaw.all).toFixed(2)]));
}

function printRecording(recording, recordSeconds) {
  const figures = recordingFigures(recording, recordSeconds);
  console.log(`\nWhat recording costs over ${recordSeconds} s, start and stop included ` +
    `(CPU % of one core; the idle Node.js, ${figures.idle.toFixed(2)}%, taken off):`);
  console.log(row(['consumer', 'CPU %', 'parec CPU %', 'ratio']));
  console.log(row(['---', '---:', '---:', '---:']));
  console.log(row(['record --seconds to a WAV file (parec --file-format=wav --latency-msec=20)',
    figures.record.value.toFixed(2), figures.record.floor.toFixed(2), figures.record.ratio.toFixed(2)]));
  console.log(row(['the stream API read every 20 ms (parec --latency-msec=20)',
    figures.stream.value.toFixed(2), figures.stream.floor.toFixed(2), figures.stream.ratio.toFixed(2)]));
  printSteady(recording);
}

async function conduct(serverName, seconds, pollMs, recordSeconds) {
  const { module, parec, recording } = await measure(serverName, seconds, pollMs, recordSeconds);
  console.log(`\nagainst ${serverName}`);
  printTable(seconds, pollMs, module, parec);
  console.log(`Attach: ${module.attachMs?.toFixed(1)} ms for the module, ${parec.attachMs?.toFixed(1)} ms for parec ` +
    '(from its spawn).');
  console.log(`Engine threads: ${module.perThread.map((t) => `${t.name} ${t.ms.toFixed(0)} ms`).join(', ')}.`);
  printRecording(recording, recordSeconds);
}

/**
 * The rows of npm run bench, with parec as each row's floor, for every server that is installed:
 * the engine's CPU per second of capture (its main loop and capture thread), the attach latency,
 * the burst latency's median, and what recording costs: over recordSeconds (a recorder runs long,
 * its start and stop once), and once running.
 */
async function measureLinuxEngine({ seconds = 10, recordSeconds = 30, pollMs = 5, servers = ['pulseaudio', 'pipewire'] } = {}) {
  const rows = [];
  const references = [];
  for (const serverName of servers) {
    const { module, parec, recording } = await measure(serverName, seconds, pollMs, recordSeconds);
    const percent = (cpuMs) => (cpuMs / (seconds * 1000)) * 100;
    const figures = recordingFigures(recording, recordSeconds);
    const { steady } = recording;
    rows.push(
      { name: `linux.${serverName}.cpu`, unit: '% of one core', value: percent(module.engineCpuMs), floor: percent(parec.cpuMs) },
      { name: `linux.${serverName}.attach`, unit: 'ms', value: module.attachMs, floor: parec.attachMs },
      { name: `linux.${serverName}.latency`, unit: 'ms', value: percentile(module.latencies, 0.5),
        floor: percentile(parec.latencies, 0.5) },
      { name: `linux.${serverName}.record`, unit: '% of one core', value: figures.record.value, floor: figures.record.floor },
      { name: `linux.${serverName}.stream`, unit: '% of one core', value: figures.stream.value, floor: figures.stream.floor },
      { name: `linux.${serverName}.record.running`, unit: 'CPU ms/s', value: steady.record.all, floor: steady.parecWav.all },
      { name: `linux.${serverName}.stream.running`, unit: 'CPU ms/s', value: steady.stream.all, floor: steady.parecRaw.all });
    const by = (rates) => ['javascript', 'engine', 'capture', 'other'].map((kind) => `${kind} ${rates[kind].toFixed(2)}`).join(', ');
    references.push(`linux.${serverName}: the whole recorder process, less the same polling without a capture, ` +
      `used ${percent(module.cpuMs - module.idleCpuMs).toFixed(2)}% of one core; floor of each row: ` +
      'parec --monitor-stream on the same player in the same run (its attach counted from its spawn); ' +
      `record: the command recording to a WAV file for ${recordSeconds} s, stream: the stream API read every 20 ms, ` +
      `each less an idle Node.js (${figures.idle.toFixed(2)}%), beside parec --file-format=wav and parec --raw at ` +
      '--latency-msec=20; .running: the same once running, CPU ms per second between two looks at their threads ' +
      `(record: ${by(steady.record)}; stream: ${by(steady.stream)}; a bare Node.js timer every 20 ms, the ` +
      `stream's JavaScript floor: ${steady.timer.all.toFixed(2)})`);
  }
  return { rows, references };
}

module.exports = {
  measureLinuxEngine,
  // What the peers' bench shares with this one.
  SERVERS, childCpuMs, cpuMsOf, descendantNamed, latencies, percentile, quote,
};

function main() {
  const { values, positionals } = parseArgs({
    options: {
      seconds: { type: 'string', default: '10' },
      'record-seconds': { type: 'string', default: '30' },
      'poll-ms': { type: 'string', default: '5' },
      recorder: { type: 'boolean', default: false },
      'stream-consumer': { type: 'boolean', default: false },
      server: { type: 'string', default: 'pulseaudio' },
    },
    allowPositionals: true,
  });
  const seconds = Number(values.seconds);
  const pollMs = Number(values['poll-ms']);
  let job;
  if (values.recorder) job = runRecorder(Number(positionals[0]), seconds, pollMs);
  else if (values['stream-consumer']) job = runStreamConsumer(Number(positionals[0]), seconds);
  else job = conduct(values.server, seconds, pollMs, Number(values['record-seconds']));
  job.catch((error) => {
    console.error(`bench: ${error.message}`);
    process.exit(1);
  });
}

if (require.main === module) main();
