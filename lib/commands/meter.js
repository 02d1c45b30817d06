'use strict';
// The live line on a terminal while recording: elapsed time, bytes, and each recording's peak
// level. Where standard error is no terminal nobody sees it, so it costs nothing: no level is
// measured and no timer runs.
const { LevelMeter } = require('../level.js');

const REFRESH_MS = 100;
const FLOOR_DB = -60;
const BAR_WIDTH = 20;
const SHORT_BAR_WIDTH = 10;

// Where nobody sees a meter: the lines alone.
class Lines {
  #out;

  constructor(out) {
    this.#out = out;
  }

  add() {}

  finish() {}

  note(text) {
    this.#out.write(`${text}\n`);
  }
}

function formatClock(ms) {
  const tenths = Math.floor(ms / 100);
  const minutes = Math.floor(tenths / 600);
  const seconds = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
  return `${String(minutes).padStart(2, '0')}:${seconds}`;
}

function formatDb(db) {
  return db === -Infinity ? ' -inf' : db.toFixed(1).padStart(5);
}

function bar(db, width) {
  const shown = Math.max(db, FLOOR_DB);
  const filled = Math.round(((shown - FLOOR_DB) / -FLOOR_DB) * width);
  return `[${'#'.repeat(filled)}${'-'.repeat(width - filled)}]`;
}

// "L -6.0 R -6.0" for stereo, "M -6.0" for mono, and the bar of the louder channel.
function levelText(levels, width) {
  const peaks = levels.map((level) => level.peak);
  const names = peaks.length === 2 ? ['L', 'R'] : peaks.map((_, at) => (peaks.length === 1 ? 'M' : String(at + 1)));
  const text = peaks.map((peak, at) => `${names[at]} ${formatDb(peak)}`).join(' ');
  return `${text} dBFS  ${bar(Math.max(...peaks), width)}`;
}

class TerminalMeter {
  #out;
  #started = Date.now();
  #recordings;
  #timer;

  constructor(out, streams) {
    this.#out = out;
    // A followed name is shown by its name: its process changes.
    this.#recordings = streams.map((stream) => ({ label: stream.followedName ?? stream.pid, bytes: 0, meter: new LevelMeter(stream.format) }));
    this.#timer = setInterval(() => this.#draw(), REFRESH_MS);
    this.#timer.unref();
  }

  add(index, chunk) {
    const recording = this.#recordings[index];
    recording.bytes += chunk.length;
    recording.meter.add(chunk);
  }

  finish() {
    clearInterval(this.#timer);
    this.#out.write('\r\x1b[K');
  }

  // A line above the meter, which the next refresh draws again.
  note(text) {
    this.#out.write(`\r\x1b[K${text}\n`);
  }

  #draw() {
    const elapsed = formatClock(Date.now() - this.#started);
    const [only, ...more] = this.#recordings;
    const line = more.length === 0 ? `${elapsed}  ${only.bytes} bytes  ${levelText(only.meter.take(), BAR_WIDTH)}`
      : [elapsed, ...this.#recordings.map((r) => `${r.label}: ${levelText(r.meter.take(), SHORT_BAR_WIDTH)}`)].join('  ');
    // A line longer than the terminal would wrap, and the next one would not overwrite it.
    const width = this.#out.columns > 1 ? this.#out.columns - 1 : line.length;
    this.#out.write(`\r\x1b[K${line.slice(0, width)}`);
  }
}

/**
 * The meter of `streams` on `out`: `add(index, chunk)` for each chunk of stream `index`,
 * `note(text)` for a line of its own, and `finish()`. Where `out` is no terminal, one that only
 * writes the lines.
 */
function createMeter(out, streams) {
  return showsMeter(out) ? new TerminalMeter(out, streams) : new Lines(out);
}

/** Whether a meter on `out` is drawn: only a terminal shows it. */
function showsMeter(out) {
  return Boolean(out.isTTY);
}

module.exports = { createMeter, showsMeter, REFRESH_MS };
