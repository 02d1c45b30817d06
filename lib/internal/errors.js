'use strict';
// The errors of the JavaScript layer: each carries a stable `code`. The four functions' fixed
// messages keep their text and gain the code that names them; capture objects and listings
// bring their codes from C++, whose failure table (the capture module's `failures`) has the
// same codes for the same messages.

const NATIVE_CODES = Object.freeze({
  'already capturing': 'ERR_ALREADY_CAPTURING',
  'pid required': 'ERR_PID_REQUIRED',
  'ActivateAudioInterfaceAsync failed': 'ERR_ACTIVATION_REFUSED',
  'activate result failed': 'ERR_ACTIVATION_FAILED',
  'Initialize failed': 'ERR_INITIALIZE_FAILED',
  'GetService failed': 'ERR_GET_SERVICE_FAILED',
  'Start failed': 'ERR_START_FAILED',
  'CreateThread failed': 'ERR_CREATE_THREAD_FAILED',
});

// Any other failure of a native call (a failed Node-API call): its message is kept.
const NATIVE_FAILURE = 'ERR_NATIVE_FAILURE';

class CaptureError extends Error {
  /**
   * @param {string} code
   * @param {string} message
   * @param {{ cause?: unknown }} [options]
   */
  constructor(code, message, options) {
    super(message, options);
    this.code = code;
  }

  get name() {
    return 'CaptureError';
  }
}

/** The error of a native call, as the layer reports it: the same message, with its code. */
function fromNative(error) {
  const message = error instanceof Error ? error.message : String(error);
  const code = Object.hasOwn(NATIVE_CODES, message) ? NATIVE_CODES[message] : NATIVE_FAILURE;
  return new CaptureError(code, message, { cause: error });
}

// A field the native error has itself: what an object inherits is nobody's answer.
function own(error, name, type) {
  return Object.hasOwn(error, name) && typeof error[name] === type ? error[name] : undefined;
}

/**
 * The error of a capture object, which comes with its code and, when an engine call failed,
 * that call (`step`) and its result (`hresult`, unsigned). A lost capture's cause is the
 * new activation that failed too, coded the same way.
 */
function fromCapture(error) {
  if (!(error instanceof Error)) return new CaptureError(NATIVE_FAILURE, String(error));
  if (own(error, 'code', 'string') === 'ABORT_ERR') return abortError(error.cause);
  const native = own(error, 'code', 'string');
  const code = native !== undefined && ALL_CODES.has(native) ? native : NATIVE_FAILURE;
  const cause = Object.hasOwn(error, 'cause') && error.cause instanceof Error ? fromCapture(error.cause) : error;
  const coded = new CaptureError(code, error.message, { cause });
  const step = own(error, 'step', 'string');
  const hresult = own(error, 'hresult', 'number');
  if (step !== undefined) coded.step = step;
  if (hresult !== undefined) coded.hresult = hresult;
  return coded;
}

const LISTING_CODES = new Set(['ERR_NO_SOUND_SERVER', 'ERR_LISTING_FAILED']);

/** A failed listing, as the layer reports it: the native message, with the native code. */
function fromListing(error) {
  if (error instanceof CaptureError) return error;
  const message = error instanceof Error ? error.message : String(error);
  const native = error instanceof Error ? own(error, 'code', 'string') : undefined;
  const code = LISTING_CODES.has(native) ? native : 'ERR_LISTING_FAILED';
  return new CaptureError(code, message, { cause: error });
}

function withCode(error, code) {
  error.code = code;
  return error;
}

function describeValue(value) {
  if (typeof value === 'string') return `'${value}'`;
  if (typeof value === 'bigint') return `${value}n`;
  if (typeof value === 'object' && value !== null) return Array.isArray(value) ? 'an array' : 'an object';
  return String(value);
}

/** A RangeError for an argument outside what it may be, whatever its type. */
function invalidArgument(code, name, value, expected) {
  return withCode(new RangeError(`${name} must be ${expected}, not ${describeValue(value)}`), code);
}

/** Node's own form of an abort: name 'AbortError', code 'ABORT_ERR', the reason as its cause. */
function abortError(reason) {
  const error = new Error('The operation was aborted', { cause: reason });
  error.name = 'AbortError';
  return withCode(error, 'ABORT_ERR');
}

function isCaptureError(error) {
  return error instanceof Error && typeof error.code === 'string' && ALL_CODES.has(error.code);
}

// Every code the package gives, the native modules' own among them.
const ALL_CODES = new Set([
  ...Object.values(NATIVE_CODES),
  NATIVE_FAILURE,
  'ERR_INVALID_PID',
  'ERR_INVALID_OPTION',
  'ERR_INVALID_TARGET',
  'ERR_NO_SUCH_PROCESS',
  'ERR_AMBIGUOUS_TARGET',
  'ERR_WORKER_FAILED',
  'ERR_ALREADY_STARTED',
  'ERR_ACTIVATION_TIMEOUT',
  'ERR_CREATE_EVENT_FAILED',
  'ERR_CAPTURE_LOST',
  'ERR_INVALID_FORMAT',
  'ERR_WAV_TOO_LARGE',
  'ERR_NO_SOUND_SERVER',
  'ERR_SOUND_SERVER_FULL',
  'ERR_LISTING_FAILED',
  'ABORT_ERR',
]);

module.exports = {
  CaptureError,
  fromNative,
  fromCapture,
  fromListing,
  invalidArgument,
  abortError,
  isCaptureError,
  NATIVE_CODES,
  ALL_CODES,
};
