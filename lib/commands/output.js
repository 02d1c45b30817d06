'use strict';
// Where a recording goes: a WAV file, a WAV stream on standard output ("-"), or bare samples;
// what is checked before anything is recorded.
const fs = require('node:fs');
const path = require('node:path');
const { createWavWriter, wavHeader } = require('../wav.js');
const { Failure } = require('./errors.js');

const STDOUT = '-';

function labelOf(output) {
  return output === STDOUT ? 'standard output' : output;
}

function checkFolder(output) {
  const folder = path.dirname(path.resolve(output));
  let stats;
  try {
    stats = fs.statSync(folder);
  } catch (error) {
    if (error.code === 'ENOENT') throw new Failure(`cannot write '${output}': there is no folder '${path.dirname(output)}'`);
    throw new Failure(`cannot write '${output}': ${error.message}`);
  }
  if (!stats.isDirectory()) throw new Failure(`cannot write '${output}': '${path.dirname(output)}' is not a folder`);
}

/** Refuses outputs that cannot be written, and warns of those that will not be what they seem. */
function checkOutputs(settings, io) {
  for (const { output } of settings.recordings) {
    if (output === STDOUT) {
      if (io.stdout.isTTY) throw new Failure('standard output is a terminal: give a file name, or send "-" to a pipe or a file');
      continue;
    }
    checkFolder(output);
    if (settings.raw && /\.wave?$/i.test(output)) {
      io.warn(`--raw writes bare samples, with no WAV header, into '${output}': players will not read it as WAV`);
    }
  }
}

/** A Writable of the recording's samples in `format`, and the bytes it adds to them. */
function openOutput(output, raw, stdout, format) {
  const target = output === STDOUT ? stdout : output;
  if (raw) return { writable: output === STDOUT ? stdout : fs.createWriteStream(output), headerBytes: 0, maxDataBytes: Infinity };
  const writable = createWavWriter(target, format);
  return { writable, headerBytes: wavHeader(format, 0).length, maxDataBytes: writable.maxDataBytes };
}

module.exports = { STDOUT, labelOf, checkOutputs, openOutput };
