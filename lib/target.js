'use strict';
// The process a capture records: its id, or the name it goes by, checked; and whether it still
// runs, by Node's own means on every platform (a signal 0 tests for existence and delivers
// nothing, on Windows too).
const fs = require('node:fs');
const { CaptureError, invalidArgument } = require('./internal/errors.js');

const MAX_PID = 0xffffffff;

/** Throws a RangeError unless pid is a whole number from 1 to 4294967295. */
function checkPid(pid) {
  // The native conversion would wrap anything else: 1.9 to 1 (on Linux the whole session's
  // audio), NaN to 0.
  if (typeof pid !== 'number' || !Number.isInteger(pid) || pid < 1 || pid > MAX_PID) {
    throw invalidArgument('ERR_INVALID_PID', 'pid', pid, 'a whole number from 1 to 4294967295');
  }
}

// Signal 0 also reaches a process that has ended but was not yet reaped by its parent, and a
// thread by its own id (which /proc answers for, unlisted): neither is a process that plays.
function isNoRunningProcess(pid) {
  let status;
  try {
    status = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
  } catch (error) {
    return error.code === 'ENOENT';
  }
  const field = (name) => new RegExp(`^${name}:\\s*(\\S+)`, 'm').exec(status)?.[1];
  const state = field('State');
  return state === 'Z' || state === 'X' || field('Tgid') !== String(pid);
}

// What a target given by name may say.
const NAME_TARGET = {
  name: (value) => (typeof value === 'string' && value !== '') || "a process's name as listAudioProcesses gives it, such as 'mpv'",
  follow: (value) => value === undefined || typeof value === 'boolean' || 'a boolean',
};

const invalidTarget = (name, value, expected) => invalidArgument('ERR_INVALID_TARGET', name, value, expected);

// Only the target's own properties count, as with options.
function checkNameTarget(target) {
  for (const [key, value] of Object.entries(target)) {
    if (!Object.hasOwn(NAME_TARGET, key)) {
      throw invalidTarget(`target.${key}`, value, `left out: a target by name has ${Object.keys(NAME_TARGET).join(' and ')}`);
    }
  }
  if (!Object.hasOwn(target, 'name')) throw invalidTarget('target.name', undefined, NAME_TARGET.name(undefined));
  for (const [key, check] of Object.entries(NAME_TARGET)) {
    const value = Object.hasOwn(target, key) ? target[key] : undefined;
    const verdict = check(value);
    if (verdict !== true) throw invalidTarget(`target.${key}`, value, verdict);
  }
  return { name: target.name, follow: target.follow === true };
}

/**
 * What a capture records: `{ pid }` for a pid (a RangeError ERR_INVALID_PID unless it is one),
 * `{ name, follow }` for a `{ name, follow? }` (a RangeError ERR_INVALID_TARGET unless it is one).
 */
function checkTarget(target) {
  if (typeof target === 'object' && target !== null && !Array.isArray(target)) return checkNameTarget(target);
  checkPid(target);
  return { pid: target };
}

function processExists(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    // EPERM: it exists, and belongs to someone else. An id beyond what a signal takes names
    // no process a user can have.
    if (error.code === 'ESRCH' || error.code === 'ERR_INVALID_ARG_TYPE') return false;
    if (error.code !== 'EPERM') return true;
  }
  return process.platform !== 'linux' || !isNoRunningProcess(pid);
}

const STATE_READ_BYTES = 512;

/**
 * Whether `pid` still runs, asked again and again: on Linux through one descriptor of its
 * /proc stat, which answers for that process only, even once its id is taken again, and costs
 * one read a time where a path costs four calls and the kernel's longer status. close() when
 * done.
 */
function watchProcess(pid) {
  let fd = null;
  if (process.platform === 'linux') {
    try {
      fd = fs.openSync(`/proc/${pid}/stat`, 'r');
    } catch {
      // Gone already, or /proc is not there: each time by the general test.
    }
  }
  if (fd === null) return { runs: () => processExists(pid), close() {} };
  const bytes = Buffer.alloc(STATE_READ_BYTES);
  return {
    runs() {
      if (fd === null) return false;
      let length;
      try {
        length = fs.readSync(fd, bytes, 0, bytes.length, 0);
      } catch {
        return false; // ESRCH: it has ended and been reaped
      }
      // "pid (name) S ...": the state follows the name, which may hold any byte but ends with
      // the last ')'.
      const state = bytes[bytes.lastIndexOf(0x29, length - 1) + 2];
      return state !== 0x5a && state !== 0x58; // 'Z', 'X'
    },
    close() {
      if (fd !== null) fs.closeSync(fd);
      fd = null;
    },
  };
}

function noSuchProcess(pid) {
  return new CaptureError('ERR_NO_SUCH_PROCESS', `no process has id ${pid}`);
}

module.exports = { checkPid, checkTarget, processExists, watchProcess, noSuchProcess };
