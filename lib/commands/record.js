'use strict';
// vrin-app-audio record: records applications' audio, each into a WAV file, a WAV stream on
// standard output, or bare samples.
const { Failure } = require('./errors.js');
const { EXECUTABLE, WINDOW } = require('./examples.js');
const { checkOutputs } = require('./output.js');
const { recordAll } = require('./recording.js');
const { options, readSettings } = require('./record-options.js');
const { startCaptures } = require('./start.js');
const { describeTarget, resolveTarget } = require('./targets.js');

const name = 'record';
const description = 'record applications\' audio into WAV files or standard output';
const usage = `${name} (--pid <pid> | --window <id> | --name <executable> [--follow]) <out.wav | -> [...] [options]`;
const summary = [
  'Records the audio that one application plays (48 kHz, stereo, 16-bit unless told',
  'otherwise) into a WAV file, or, given "-", as a WAV stream to standard output.',
  'Several applications at once: give each its --pid, --window or --name and its output;',
  'the first application goes into the first output, and so on.',
];
// Example lines with what they do, the comments in one column.
function alignComments(pairs) {
  const width = Math.max(...pairs.filter(([, comment]) => comment).map(([line]) => line.length));
  return pairs.map(([line, comment]) => (comment ? `${line.padEnd(width)}  # ${comment}` : line));
}

const examples = alignComments([
  ['vrin-app-audio record --pid 1234 --seconds 10 out.wav', ''],
  [`vrin-app-audio record --window ${WINDOW} out.wav`, 'until Ctrl-C or the application quits'],
  [`vrin-app-audio record --name ${EXECUTABLE} --seconds 30 out.wav`, 'the one of that name that plays'],
  [`vrin-app-audio record --name ${EXECUTABLE} --follow out.wav`, 'and each one after it, till Ctrl-C'],
  ['vrin-app-audio record --pid 1234 a.wav --pid 5678 b.wav', 'two at once, each into its file'],
  ['vrin-app-audio record --exclude --pid 1234 rest.wav', 'everything but that application'],
  ['vrin-app-audio record --pid 1234 --rate 44100 --channels 1 --float out.wav', ''],
  ['vrin-app-audio record --pid 1234 - | sox -t wav - out.flac', ''],
  ['vrin-app-audio record --pid 1234 --raw - | ffmpeg -f s16le -ar 48000 -ac 2 -i - out.mp3', ''],
]);
const notes = [
  'On a terminal, stderr shows the time, the bytes and each channel\'s peak as it records;',
  'elsewhere, a line when it starts and one when it ends. Ctrl-C, or the end of the',
  'recorded process, stops the recording and leaves a complete file.',
  'Exit status: 0 when the recording is written, 1 when recording fails, 2 for a wrong',
  'command line, 130 when interrupted before the recording began.',
];

// One capture per process in a mode: the same process (or name followed) chosen twice is
// refused before a start.
function checkDistinctTargets(targets, recordings) {
  const keys = targets.map(describeTarget);
  keys.forEach((key, at) => {
    const first = keys.indexOf(key);
    if (first !== at) {
      throw new Failure(`${key} is chosen for both '${recordings[first].output}' and '${recordings[at].output}': ` +
        'a process is recorded into one output at a time');
    }
  });
}

async function run(values, _positionals, io, order) {
  const settings = readSettings(values, order);
  const targets = [];
  for (const recording of settings.recordings) targets.push(await resolveTarget(recording, io, settings.follow));
  checkDistinctTargets(targets, settings.recordings);
  // Before any start, so that nothing is recorded for an output that cannot be written.
  checkOutputs(settings, io);
  const streams = await startCaptures(targets, settings, io);
  await recordAll(streams, settings.recordings, settings, io);
  return 0;
}

module.exports = { name, description, usage, summary, options, examples, notes, run };
