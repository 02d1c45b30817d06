'use strict';
// Records a few seconds of one process's audio into a WAV file.
//   node examples/record-wav.js --pid 1234 --seconds 5 out.wav
//   node examples/record-wav.js --simulate --seconds 3 out.wav   (Linux: the simulated engine's tone)
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { wavHeader } = require('../lib/wav');

const { values, positionals } = parseArgs({
  options: {
    pid: { type: 'string' },
    seconds: { type: 'string', default: '5' },
    simulate: { type: 'boolean', default: false },
  },
  allowPositionals: true,
});
const outFile = positionals[0] || 'capture.wav';
const seconds = Number(values.seconds);
const POLL_MS = 50;

function nativeModule() {
  if (!values.simulate) return require('..');
  // The simulated engine plays a 440 Hz tone while a capture runs.
  const sim = require('../sim');
  sim.configure({ clock: { periodMs: 10, toneHz: 440 } });
  return sim.addon;
}

function main() {
  const pid = values.simulate ? process.pid : Number(values.pid);
  if (!Number.isInteger(pid) || pid <= 0) {
    console.error('usage: record-wav.js --pid <process id> [--seconds N] [out.wav]');
    process.exit(2);
  }
  const audio = nativeModule();
  const format = audio.startCapture(pid);
  console.log(`recording pid ${pid}: ${format.sampleRate} Hz, ${format.channels} channels, ${format.bits}-bit`);

  const chunks = [];
  let bytes = 0;
  const started = Date.now();
  let lastLine = 0;
  const timer = setInterval(() => {
    const chunk = audio.readSamples();
    if (chunk) {
      chunks.push(chunk);
      bytes += chunk.length;
    }
    const elapsed = (Date.now() - started) / 1000;
    if (process.stdout.isTTY) {
      process.stdout.write(`\r${elapsed.toFixed(1)} s, ${bytes} bytes`);
    } else if (elapsed - lastLine >= 1) {
      lastLine = elapsed;
      console.log(`${elapsed.toFixed(1)} s, ${bytes} bytes`);
    }
    if (elapsed >= seconds) {
      clearInterval(timer);
      audio.stopCapture();
      fs.writeFileSync(outFile, Buffer.concat([wavHeader(format, bytes), ...chunks]));
      console.log(`\nwrote ${path.resolve(outFile)}`);
    }
  }, POLL_MS);
}

main();
