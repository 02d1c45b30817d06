'use strict';
// The package's modules a command works with, loaded when it first needs them; `main()`'s
// caller may give its own instead (io.native, io.sessions).
const { Failure } = require('./errors.js');

function load(file) {
  try {
    return require(file);
  } catch (error) {
    throw new Failure(error.message);
  }
}

/** The capture module: the four native functions, the window lookup among them. */
function nativeOf(io) {
  return io.native || load('../../index.js');
}

/** The session-listing module. */
function sessionsOf(io) {
  return io.sessions || load('../sessions.js');
}

module.exports = { nativeOf, sessionsOf };
