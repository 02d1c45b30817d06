'use strict';
// vrin-app-audio doctor: the whole path of a recording on this machine, one step at a time,
// each told in one line as it is done; the first that does not hold ends it, with what to do.
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { rebuildCommand } = require('../checkout.js');
const { loadNative } = require('../native-loader.js');
const { checkAudioService, checkPlatform } = require('./doctor-system.js');
const { checkToneCapture, TONE } = require('./doctor-tone.js');
const { Failure, StepFailure, UsageError } = require('./errors.js');
const { nativeOf, sessionsOf } = require('./modules.js');

const name = 'doctor';
const description = 'check that this machine can record an application, step by step';
const usage = name;
const summary = [
  'Checks the whole path of a recording on this machine and prints one line per step: the',
  'system and its version, the native modules, the sound server (Windows: the audio service),',
  `then a ${TONE.hz} Hz tone that a child process plays for a moment (on Linux paplay or pw-play,`,
  'on Windows PowerShell\'s SoundPlayer), recorded by that process\'s id and judged by its',
  'level and frequency.',
];
const options = {};
const examples = ['vrin-app-audio doctor'];
const notes = [
  'Exit status: 0 when every step holds; 1 when one does not: the last line names it and',
  'says what to do.',
];

const root = path.join(__dirname, '..', '..');
const MODULE_FILES = ['vrin_app_audio.node', 'vrin_app_capture.node', 'vrin_app_sessions.node'];

// The file a native module was loaded from: the one with these exports, else the first of its name.
function loadedFile(fileName, exports) {
  const files = Object.keys(require.cache).filter((file) => path.basename(file) === fileName);
  return files.find((file) => require.cache[file].exports === exports) ?? files[0] ?? fileName;
}

function describeModules(loaded) {
  const files = MODULE_FILES.map((file, at) => loadedFile(file, loaded[at]));
  const folders = [...new Set(files.map((file) => path.relative(root, path.dirname(file)) || '.'))];
  if (folders.length === 1) return `${MODULE_FILES.join(', ')} from ${folders[0]}`;
  return files.map((file) => path.relative(root, file)).join(', ');
}

// The module of the four functions, the capture module and the session listing, as a recording
// loads them (or those the caller gives).
function checkModules(io, context) {
  try {
    context.native = nativeOf(io);
    context.capture = io.capture || loadNative('vrin_app_capture.node', 'capture module');
    context.sessions = sessionsOf(io);
  } catch (error) {
    throw new StepFailure(error.message.replace(/^vrin-app-audio: /, ''), `do as it says, or rebuild the modules: ${rebuildCommand}`);
  }
  return describeModules([context.native, context.capture, context.sessions]);
}

const STEPS = [
  { title: 'platform', run: () => checkPlatform() },
  { title: 'modules', run: checkModules },
  { title: process.platform === 'linux' ? 'sound server' : 'audio service', run: (_io, context) => checkAudioService(context.sessions) },
  { title: 'capture', run: (io, context) => checkToneCapture({ captureModule: context.capture, choosePlayer: io.tonePlayer }) },
];

const TITLE_WIDTH = Math.max(...STEPS.map((step) => step.title.length));

function writeStep(io, mark, title, detail) {
  io.stdout.write(`${mark.padEnd(5)} ${title.padEnd(TITLE_WIDTH)}  ${detail}\n`);
}

async function run(_values, positionals, io) {
  if (positionals.length > 0) throw new UsageError(`doctor takes no arguments, got '${positionals[0]}'`);
  const startedAt = performance.now();
  const context = {};
  for (const [at, step] of STEPS.entries()) {
    let detail;
    try {
      detail = await step.run(io, context);
    } catch (error) {
      if (!(error instanceof StepFailure)) throw error;
      writeStep(io, 'FAIL', step.title, error.message);
      for (const later of STEPS.slice(at + 1)) writeStep(io, '-', later.title, 'not run');
      throw new Failure(`the ${step.title} step does not hold: ${error.advice}`);
    }
    writeStep(io, 'ok', step.title, detail);
  }
  io.stdout.write(`every step holds: this machine records an application's audio (${Math.round(performance.now() - startedAt)} ms)\n`);
  return 0;
}

module.exports = { name, description, usage, summary, options, examples, notes, run };
