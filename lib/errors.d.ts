/// <reference types="node" />
// The errors of the package's JavaScript layer. The four native functions throw plain `Error`s
// without a code, which the layer gives one; capture objects and listings have theirs from C++.

/** The code of each of the four native functions' fixed messages. */
export type NativeErrorCode =
  /** "already capturing": a capture runs, in this or another thread of the process. */
  | 'ERR_ALREADY_CAPTURING'
  /** "pid required": the module was given no number (the layer checks the pid first). */
  | 'ERR_PID_REQUIRED'
  /** "ActivateAudioInterfaceAsync failed": the system refused to begin the activation. */
  | 'ERR_ACTIVATION_REFUSED'
  /** "activate result failed": the activation failed, or gave no audio client within 3 s. */
  | 'ERR_ACTIVATION_FAILED'
  /** "Initialize failed": the audio client refused the stream's format. */
  | 'ERR_INITIALIZE_FAILED'
  /** "GetService failed": the audio client gave no capture client. */
  | 'ERR_GET_SERVICE_FAILED'
  /** "Start failed": the stream could not be started. */
  | 'ERR_START_FAILED'
  /** "CreateThread failed": the capture thread could not be created. */
  | 'ERR_CREATE_THREAD_FAILED'
  /** Any other failure of a native call; the message is the native one. */
  | 'ERR_NATIVE_FAILURE';

/** The codes of the layer's own errors. */
export type LayerErrorCode =
  /** A `RangeError`: the pid is not a whole number from 1 to 4294967295. */
  | 'ERR_INVALID_PID'
  /** A `RangeError`: an option (or a function's argument) has a value it cannot take. */
  | 'ERR_INVALID_OPTION'
  /** A `RangeError`: a target given by name that is not `{ name, follow? }` with a non-empty name and a boolean. */
  | 'ERR_INVALID_TARGET'
  /** No process has the pid, checked before the start; or none of that name has audio. */
  | 'ERR_NO_SUCH_PROCESS'
  /** Several processes of that name have audio and not one alone plays: the message lists them. */
  | 'ERR_AMBIGUOUS_TARGET'
  /** Kept for older callers; no longer raised. */
  | 'ERR_WORKER_FAILED'
  /** A capture object's `start()` called a second time (the stream never does). */
  | 'ERR_ALREADY_STARTED'
  /** The activation did not complete within 3 s. */
  | 'ERR_ACTIVATION_TIMEOUT'
  /** An event the capture waits on could not be made (`step` `'CreateEventA'`). */
  | 'ERR_CREATE_EVENT_FAILED'
  /** The engine kept failing for a second, and activating it anew failed too. */
  | 'ERR_CAPTURE_LOST'
  /** A `RangeError`: a WAV format that is not `{ sampleRate, channels, bits }` of whole numbers. */
  | 'ERR_INVALID_FORMAT'
  /** A WAV file would hold more than 4 GiB of data, which its sizes cannot describe. */
  | 'ERR_WAV_TOO_LARGE'
  /** No sound server answered (Linux), or the audio service is not running. */
  | 'ERR_NO_SOUND_SERVER'
  /** The sound server refused another client: it serves its most already (Linux). */
  | 'ERR_SOUND_SERVER_FULL'
  /** `listAudioProcesses()`: the system's audio could not be asked; the message names the failed step. */
  | 'ERR_LISTING_FAILED'
  /** Node's `AbortError`: the `signal` was aborted. */
  | 'ABORT_ERR';

export type ErrorCode = NativeErrorCode | LayerErrorCode;

/** An error that the layer throws or emits, with its stable code. */
export interface CodedError extends Error {
  readonly code: ErrorCode;
  /** The engine call that failed, such as `'IAudioClient::Initialize'` (a capture's start or loss). */
  readonly step?: string;
  /** That call's result, an unsigned 32-bit HRESULT such as `0x88890008`. */
  readonly hresult?: number;
}

/** The class of the layer's operational errors (a refused start, a missing process). */
export class CaptureError extends Error implements CodedError {
  readonly code: ErrorCode;
  readonly step?: string;
  readonly hresult?: number;
  constructor(code: ErrorCode, message: string, options?: { cause?: unknown });
}

/** Whether `error` is one of the layer's errors, so that its `code` can be switched on. */
export function isCaptureError(error: unknown): error is CodedError;
