'use strict';
// How a command fails: a wrong command line (exit status 2), or a failure with its status.

class UsageError extends Error {}

class Failure extends Error {
  constructor(message, status = 1) {
    super(message);
    this.status = status;
  }
}

module.exports = { UsageError, Failure };
