'use strict';
// Small helpers for timing samples.

function percentile(values, fraction) {
  if (values.length === 0) return NaN;
  const sorted = Float64Array.from(values).sort();
  const rank = Math.max(0, Math.ceil(fraction * sorted.length) - 1);
  return sorted[Math.min(rank, sorted.length - 1)];
}

const median = (values) => percentile(values, 0.5);

const now = () => process.hrtime.bigint();
const nanosecondsSince = (start) => Number(process.hrtime.bigint() - start);

// What a bare pair of timer reads costs; taken off every per-call sample, module and floor alike.
function timerOverheadNs(samples = 20000) {
  const gaps = new Float64Array(samples);
  for (let i = 0; i < samples; i += 1) {
    const start = now();
    gaps[i] = nanosecondsSince(start);
  }
  return median(gaps);
}

module.exports = { percentile, median, now, nanosecondsSince, timerOverheadNs };
