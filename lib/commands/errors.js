'use strict';
// How a command fails: a wrong command line (exit status 2), or a failure with its status; and
// a step of the doctor that does not hold.

class UsageError extends Error {}

class Failure extends Error {
  constructor(message, status = 1) {
    super(message);
    this.status = status;
  }
}

// What the step found (`message`) and what the user can do about it (`advice`).
class StepFailure extends Error {
  constructor(message, advice) {
    super(message);
    this.advice = advice;
  }
}

module.exports = { UsageError, Failure, StepFailure };
