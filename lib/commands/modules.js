'use strict';
// The package's modules a command works with, loaded when it first needs them; `main()`'s
// caller may give its own instead (io.native, io.capture, io.sessions).
const { Failure } = require('./errors.js');

function load(file) {
  try {
    return require(file);
  } catch (error) {
    throw new Failure(error.message);
  }
}

/** The module of the four native functions, for the window lookup among them. */
function nativeOf(io) {
  return io.native || load('../../index.js');
}

/** What the capture streams capture with: undefined for the stream's own default. */
function captureOf(io) {
  return io.capture;
}

/** The session-listing module. */
function sessionsOf(io) {
  return io.sessions || load('../sessions.js');
}

module.exports = { nativeOf, captureOf, sessionsOf };
