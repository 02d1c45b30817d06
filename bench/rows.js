'use strict';
// From Google Benchmark's JSON to the suite's rows and plot series.

// The figure of one benchmark ('family' or 'family/arg'): its median over repetitions, or its
// one run.
function find(benchmarks, runName) {
  const named = benchmarks.filter((b) => b.run_name === runName || b.run_name.startsWith(`${runName}/`));
  const run = named.find((b) => b.aggregate_name === 'median') ?? named.find((b) => b.run_type === 'iteration');
  if (!run) throw new Error(`core benchmark ${runName} did not run`);
  return run;
}

const NS_PER_US = 1000;

function coreRows(benchmarks) {
  const memcpy = find(benchmarks, 'floor.memcpy/1920').real_time;
  const latency = find(benchmarks, 'latency.packetToRead');
  const stop = find(benchmarks, 'stop.whileWaiting');
  const memory = find(benchmarks, 'memory.noPoll');
  return [
    { name: 'append.10ms', unit: 'ns', value: find(benchmarks, 'append.10ms/480').real_time, floor: memcpy },
    { name: 'append.atCap', unit: 'ns', value: find(benchmarks, 'append.atCap/480').real_time, floor: memcpy },
    { name: 'latency.packetToRead', unit: 'us', value: latency['module.p50'] / NS_PER_US,
      floor: latency['floor.p50'] / NS_PER_US },
    { name: 'latency.packetToRead.p99', unit: 'us', value: latency['module.p99'] / NS_PER_US,
      floor: latency['floor.p99'] / NS_PER_US },
    { name: 'stop.whileWaiting', unit: 'us', value: stop['module.p50'] / NS_PER_US,
      floor: stop['floor.p50'] / NS_PER_US },
    { name: 'start', unit: 'us', value: find(benchmarks, 'start')['module.p50'] / NS_PER_US, floor: null },
    // Floor: a bare thread woken by an event every 10 ms, measured beside it.
    { name: 'cpu.capture', unit: '% of one core', value: find(benchmarks, 'cpu.capture')['module.percentOfCore'],
      floor: find(benchmarks, 'cpu.capture')['reference.percentOfCore'] },
    { name: 'memory.noPoll', unit: 'bytes', value: memory['module.residentGrowth'], floor: memory['floor.bound'] },
  ];
}

// Figures that explain a row without being its floor.
function coreReferences(_benchmarks) {
  return ['cpu.capture: its floor is a bare thread woken by an event every 10 ms, measured beside it'];
}


function series(benchmarks, family, name, toPoint) {
  const points = benchmarks
    .filter((b) => b.aggregate_name === 'median' && b.run_name.startsWith(`${family}/`))
    .map((b) => toPoint(Number(b.run_name.split('/')[1]), b.real_time))
    .sort((a, b) => a[0] - b[0]);
  return { name, points };
}

function coreSweeps(benchmarks) {
  const perPacket = (frames, ns) => [frames, ns];
  return {
    packetSize: [
      series(benchmarks, 'sweep.append.belowCap', 'appendPacket below the cap', perPacket),
      series(benchmarks, 'sweep.append.atCap', 'appendPacket at the cap', perPacket),
      series(benchmarks, 'sweep.memcpy', 'floor: memcpy of the packet', (bytes, ns) => [bytes / 4, ns]),
    ],
    polling: [
      series(benchmarks, 'sweep.poll', 'core: appendPacket x n + takeAllSamples',
        (pollMs, ns) => [pollMs, (ns * (1000 / pollMs)) / 1000]),
    ],
  };
}

module.exports = { coreRows, coreReferences, coreSweeps };
