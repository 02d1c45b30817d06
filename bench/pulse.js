'use strict';
// Benchmark of the Linux engine beside parec: one player (pacat, fed in real time with 50 ms
// tone bursts every 500 ms) is recorded at once by the module, in a recorder process of its own,
// and by `parec --monitor-stream=<its sink input>`. Prints the CPU time each consumer spent and
// the latency from writing a burst to the player until the consumer has its first samples in hand.
// Runs on a private PulseAudio server.
//   node bench/pulse.js [--seconds N] [--poll-ms N]
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const readline = require('node:readline');
const { parseArgs } = require('node:util');

const RATE = 48000;
const BYTES_PER_FRAME = 4;
const BURST_EVERY_FRAMES = RATE / 2;
const BURST_FRAMES = RATE / 20;
const WRITE_MS = 10;
const ONSET_LEVEL = 0.1 * 32768;
const QUIET_BEFORE_ONSET_MS = 200;
const PLAYER_LATENCY_MS = 30;

const now = () => Number(process.hrtime.bigint()) / 1e6; // monotonic ms, shared with children

// Finds burst onsets in a stream of chunks: the first loud chunk after a quiet stretch.
class OnsetDetector {
  constructor() {
    this.onsets = [];
    this.lastLoud = -Infinity;
  }
  feed(chunk, at) {
    let loud = false;
    for (let i = 0; i + 1 < chunk.length; i += 2) {
      if (Math.abs(chunk.readInt16LE(i)) > ONSET_LEVEL) {
        loud = true;
        break;
      }
    }
    if (!loud) return;
    if (at - this.lastLoud > QUIET_BEFORE_ONSET_MS) this.onsets.push(at);
    this.lastLoud = at;
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// CPU time of a process (or "self/task/<tid>": a thread) so far, from /proc.
function cpuMsOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
  return (ticks * 1000) / CLOCK_TICKS;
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

  const detector = new OnsetDetector();
  const before = threadIds();
  const busyStart = process.cpuUsage();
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
  audio.stopCapture();
  const cpuMs = ms(process.cpuUsage(busyStart));
  process.stdout.write(`${JSON.stringify({ idleCpuMs, cpuMs, engineCpuMs, bytes, onsets: detector.onsets })}\n`);
}

// ---- The conductor: server, player, both consumers, the table. ----

// Feeds pacat in real time and notes when each burst's first frame was written.
function startPlayer() {
  const player = spawn('pacat', ['--playback', '--raw', '--format=s16le', `--rate=${RATE}`,
    '--channels=2', `--latency-msec=${PLAYER_LATENCY_MS}`], { stdio: ['pipe', 'ignore', 'inherit'] });
  const bursts = [];
  const started = now();
  let written = 0;
  const timer = setInterval(() => {
    const due = Math.floor(((now() - started) / 1000) * RATE);
    if (due <= written) return;
    const chunk = Buffer.alloc((due - written) * BYTES_PER_FRAME);
    for (let f = written; f < due; f++) {
      const inBurst = f % BURST_EVERY_FRAMES;
      if (inBurst === 0) bursts.push(now());
      if (inBurst >= BURST_FRAMES) continue;
      const value = Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * 1000 * inBurst) / RATE));
      chunk.writeInt16LE(value, (f - written) * BYTES_PER_FRAME);
      chunk.writeInt16LE(value, (f - written) * BYTES_PER_FRAME + 2);
    }
    written = due;
    player.stdin.write(chunk);
  }, WRITE_MS);
  player.on('exit', () => clearInterval(timer));
  player.stdin.on('error', () => {});
  return { player, bursts, stop: () => { clearInterval(timer); player.kill(); } };
}

function startParec(sinkInput) {
  const parec = spawn('parec', [`--monitor-stream=${sinkInput}`, '--raw', '--format=s16le',
    `--rate=${RATE}`, '--channels=2', '--latency-msec=10'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const detector = new OnsetDetector();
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

async function conduct(seconds, pollMs) {
  const { startPrivateServer, sinkInputOf } = require('../scripts/pulse-server');
  const server = await startPrivateServer();
  process.env.PULSE_SERVER = server.server;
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
    printTable(seconds, pollMs,
      { ...report, latencies: latencies(report.onsets, playing.bursts, from) },
      { cpuMs: parecCpuMs, latencies: latencies(parec.detector.onsets, playing.bursts, from), bytes: parec.bytes() });
  } finally {
    if (parec) parec.parec.kill();
    playing.stop();
    await server.stop();
  }
}

const { values, positionals } = parseArgs({
  options: {
    seconds: { type: 'string', default: '10' },
    'poll-ms': { type: 'string', default: '5' },
    recorder: { type: 'boolean', default: false },
  },
  allowPositionals: true,
});
const seconds = Number(values.seconds);
const pollMs = Number(values['poll-ms']);
const job = values.recorder ? runRecorder(Number(positionals[0]), seconds, pollMs) : conduct(seconds, pollMs);
job.catch((error) => {
  console.error(`bench: ${error.message}`);
  process.exit(1);
});
