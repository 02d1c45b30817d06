'use strict';
// npm run bench [-- --json] [--brief] [--plots DIR] [--peers [bench/peers/compare.js's options]]
// Builds the module and the benchmarks, runs the core benchmarks (Google Benchmark) and the
// JavaScript ones, and prints each figure beside the floor measured in the same run.
// --peers: instead, this package beside parec and audify on private servers (bench/peers/), audify
// installed from its pinned lock into build-bench/peers on the way.
// Where PulseAudio or PipeWire is installed, the PulseAudio backend's rows too: its CPU, attach and
// burst latency beside parec recording the same player in the same run, on a private server.
// --json: one JSON array on standard output, nothing else there. --brief: a short run, for CI.
// --plots DIR: also the packet-size and polling-interval series, drawn as SVG files in DIR
// beside their data (performance-series.json).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { coreRows, coreReferences, coreSweeps } = require('./rows');
const { logLogChart } = require('./plot');

const root = path.join(__dirname, '..');
const benchBuild = path.join(root, 'build-bench');
const coreBench = path.join(benchBuild, 'Release', 'bench', 'core_bench');
// Build output and progress go to standard error: standard output carries the figures only.
const quiet = { cwd: root, stdio: ['ignore', process.stderr, process.stderr] };

function parseArguments(argv) {
  const plotsAt = argv.indexOf('--plots');
  return {
    json: argv.includes('--json'),
    brief: argv.includes('--brief'),
    plots: plotsAt >= 0 ? path.resolve(argv[plotsAt + 1] || 'docs') : null,
    peers: argv.includes('--peers'),
  };
}

function buildAll() {
  execFileSync(process.execPath, [path.join(root, 'scripts', 'build.js')], quiet);
  const nodeApiHeaders = require('node-api-headers').include_dir;
  const nodeAddonApi = path.dirname(require.resolve('node-addon-api/napi.h'));
  const configure = ['-S', root, '-B', benchBuild, '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_HEADERS_DIR=${nodeApiHeaders}`, `-DNODE_ADDON_API_DIR=${nodeAddonApi}`,
    '-DVRIN_BUILD_BENCH=ON'];
  execFileSync('cmake', configure, quiet);
  execFileSync('cmake', ['--build', benchBuild, '--parallel', '--target', 'core_bench', 'bench_noop'],
    quiet);
}

function runCore(args) {
  const output = execFileSync(coreBench, ['--benchmark_format=json', ...args],
    { cwd: root, encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', process.stderr] });
  return JSON.parse(output).benchmarks;
}

function coreArguments({ brief }) {
  const sizes = brief
    ? { cpu: 2, memory: 3, latency: 1000, startStop: 60, minTime: 0.02, repetitions: 3 }
    : { cpu: 10, memory: 10, latency: 5000, startStop: 300, minTime: 0.2, repetitions: 9 };
  return {
    // Alone in a fresh process, so that no earlier benchmark's heap is in the figure.
    memory: [`--vrin-memory-seconds=${sizes.memory}`, '--benchmark_filter=^memory\\.'],
    capture: [`--vrin-cpu-seconds=${sizes.cpu}`, `--vrin-latency-samples=${sizes.latency}`,
      `--vrin-start-stop-samples=${sizes.startStop}`, '--benchmark_filter=^(latency|stop|start|cpu)\\.?'],
    buffer: [`--benchmark_min_time=${sizes.minTime}`, `--benchmark_repetitions=${sizes.repetitions}`,
      '--benchmark_enable_random_interleaving=true', '--benchmark_report_aggregates_only=true',
      '--benchmark_filter=^(append|floor|sweep)\\.'],
  };
}

function withRatio(row) {
  const floor = row.floor ?? null;
  const ratio = floor ? row.value / floor : null;
  return { name: row.name, value: round(row.value), unit: row.unit, floor: round(floor),
    ratio: round(ratio) };
}

function round(value) {
  if (value === null || value === undefined || !Number.isFinite(value)) return null;
  return Number(value.toPrecision(4));
}

const ROW_ORDER = ['read.10ms', 'read.100ms', 'read.2s', 'read.empty', 'append.10ms',
  'append.atCap', 'latency.packetToRead', 'latency.packetToRead.p99', 'stop.whileWaiting',
  'start', 'cpu.capture', 'memory.noPoll', 'capture.rssPerCapture', 'capture.threadsPerCapture',
  'capture.ownThreadsPerCapture', 'capture.startMs', 'capture.cpu4'];
const LINUX_ROWS = (server) => [`linux.${server}.cpu`, `linux.${server}.attach`, `linux.${server}.latency`,
  `linux.${server}.record`, `linux.${server}.stream`, `linux.${server}.record.running`, `linux.${server}.stream.running`];

// The goals of the suite, as they read in one run: [row, test, wording].
const GOALS = [
  ['read.2s', (r) => r.ratio <= 1.5, 'within 1.5x of the plain copy'],
  ['read.empty', (r) => r.ratio <= 3, 'within 3x of the empty call'],
  ['latency.packetToRead', (r) => r.ratio <= 3, 'median within 3x of the ping-pong'],
  ['stop.whileWaiting', (r) => r.value < 2000 && r.ratio <= 3, 'under 2 ms and within 3x of the join'],
  ['cpu.capture', (r) => r.value < 0.1, 'under 0.1% of one core'],
  ['memory.noPoll', (r) => r.ratio <= 1, 'within the bound'],
  ['capture.rssPerCapture', (r) => r.value < 1, 'under 1 MB per capture (floor: a worker-started one)'],
  ['capture.ownThreadsPerCapture', (r) => r.value <= 1, 'one thread per capture'],
  ['capture.cpu4', (r) => r.ratio <= 1.1, 'within 1.1x of 4 single captures'],
  ...['pulseaudio', 'pipewire'].flatMap((server) => [
    [`linux.${server}.cpu`, (r) => r.ratio <= 1.1, "within 1.1x of parec's"],
    [`linux.${server}.record`, (r) => r.ratio <= 1.5, "within 1.5x of parec's"],
    [`linux.${server}.stream`, (r) => r.ratio <= 2, "within 2x of parec's"],
  ]),
];

// The servers the PulseAudio backend's rows are measured on: those installed.
function linuxServers() {
  if (process.platform !== 'linux') return [];
  const { hasCommand } = require('../scripts/pulse-server');
  const { missingCommands } = require('../scripts/pipewire-server');
  const servers = [];
  if (hasCommand('pulseaudio') && hasCommand('parec')) servers.push('pulseaudio');
  if (hasCommand('parec') && missingCommands().length === 0) servers.push('pipewire');
  return servers;
}

function goalOf(row) {
  const goal = GOALS.find(([name]) => name === row.name);
  if (!goal) return '';
  return `${goal[1](row) ? 'met' : 'MISSED'}: ${goal[2]}`;
}

function printTable(rows, references) {
  const cell = (value) => (value === null ? '—' : String(value));
  console.log(`${os.cpus().length} cores, ${os.cpus()[0].model}, Node ${process.version}\n`);
  console.log('| row | value | unit | floor | ratio | goal |');
  console.log('|---|---:|---|---:|---:|---|');
  for (const row of rows) {
    console.log(`| ${row.name} | ${cell(row.value)} | ${row.unit} | ${cell(row.floor)} | ` +
      `${cell(row.ratio)} | ${goalOf(row)} |`);
  }
  console.log(references.map((line) => `\n${line}`).join(''));
}

function writePlots(dir, core, reads) {
  fs.mkdirSync(dir, { recursive: true });
  const { packetSize, polling } = coreSweeps(core);
  const perSecond = (pollMs, ns) => (ns * (1000 / pollMs)) / 1000;
  polling.push(
    { name: 'readSamples in JavaScript', points: reads.map((r) => [r.pollMs, perSecond(r.pollMs, r.value)]) },
    { name: 'floor: Buffer.from of the same bytes', points: reads.map((r) => [r.pollMs, perSecond(r.pollMs, r.floor)]) });
  fs.writeFileSync(path.join(dir, 'performance-series.json'),
    `${JSON.stringify({ packetSize, polling }, null, 1)}\n`);
  fs.writeFileSync(path.join(dir, 'performance-packet-size.svg'), logLogChart(packetSize,
    { title: 'appendPacket: time per packet', x: 'frames per packet (480 = 10 ms)', y: 'ns per packet' }));
  fs.writeFileSync(path.join(dir, 'performance-polling.svg'), logLogChart(polling,
    { title: 'Cost per second of audio (10 ms packets)', x: 'polling interval, ms', y: 'µs per second of audio' }));
}

// The peers' comparison: only the module is built for it.
async function comparePeers(argv) {
  const peers = require('./peers/compare');
  const settings = peers.settingsFrom(argv);
  settings.servers ??= linuxServers();
  if (settings.servers.length === 0) throw new Error('the peers run on PulseAudio or PipeWire: neither is installed');
  execFileSync(process.execPath, [path.join(root, 'scripts', 'build.js')], quiet);
  settings.audify = settings.withAudify ? require('./peers/install').installPeers() : null;
  const results = await peers.comparePeers(settings);
  if (settings.json) process.stdout.write(`${JSON.stringify(peers.jsonOf(results))}\n`);
  else peers.printComparison(results, settings);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (options.peers) {
    await comparePeers(process.argv.slice(2));
    return;
  }
  buildAll();
  const args = coreArguments(options);
  const sweepFlag = options.plots ? ['--vrin-sweeps'] : [];
  const core = [...runCore(args.memory), ...runCore(args.capture), ...runCore([...args.buffer, ...sweepFlag])];
  const { measureReads } = require('./js/read_bench');
  const reads = await measureReads({ brief: options.brief, sweeps: Boolean(options.plots) });
  const captureCost = require('./js/capture_cost').measureCaptureCost({ brief: options.brief });
  const servers = linuxServers();
  const { measureLinuxEngine } = require('./pulse');
  const linux = servers.length
    ? await measureLinuxEngine({ seconds: options.brief ? 3 : 10, recordSeconds: options.brief ? 3 : 30, servers })
    : { rows: [], references: [] };
  const byName = new Map([...coreRows(core), ...reads.rows, ...captureCost, ...linux.rows].map((row) => [row.name, withRatio(row)]));
  const order = [...ROW_ORDER, ...servers.flatMap(LINUX_ROWS)];
  const rows = order.map((name) => byName.get(name) ?? { name, value: null, unit: '', floor: null, ratio: null });
  if (options.plots) writePlots(options.plots, core, reads.sweep);
  if (options.json) {
    process.stdout.write(`${JSON.stringify(rows)}\n`);
  } else {
    printTable(rows, [...coreReferences(core), ...linux.references]);
  }
  if (rows.some((row) => row.value === null)) throw new Error('some rows have no figure');
}

main().catch((error) => {
  console.error(`bench: ${error.message}`);
  process.exit(1);
});
