/// <reference types="node" />
// The native module: record the audio that one process plays (process-loopback capture).

/** The format of every capture: 48 kHz, 2 channels, signed 16-bit little-endian, interleaved. */
export interface CaptureFormat {
  readonly sampleRate: 48000;
  readonly channels: 2;
  readonly bits: 16;
}

/** The messages of the plain `Error`s that {@link startCapture} throws. */
export type StartCaptureErrorMessage =
  | 'already capturing'
  | 'pid required'
  | 'ActivateAudioInterfaceAsync failed'
  | 'activate result failed'
  | 'Initialize failed'
  | 'GetService failed'
  | 'Start failed'
  | 'CreateThread failed';

/**
 * The id of the process that owns a window.
 *
 * @param windowId a window identifier whose second colon-separated field is the window handle
 *   in decimal, such as `"window:132456:0"`.
 * @returns the process id, or 0 when the identifier holds no handle or no process owns that
 *   window. Never throws for what it is given.
 */
export function getProcessIdFromWindowId(windowId: string): number;

/**
 * Starts capturing the audio that process `pid` and its child processes play. Only one capture
 * runs at a time in a process, whichever thread started it.
 *
 * @returns the format of the samples that {@link readSamples} will hand out.
 * @throws {Error} a plain `Error` (no `code`) whose message is one of:
 *   - `"already capturing"`: a capture is running; {@link stopCapture} ends it.
 *   - `"pid required"`: `pid` is not a number.
 *   - `"ActivateAudioInterfaceAsync failed"`: the system refused to begin the activation.
 *   - `"activate result failed"`: the activation failed, or gave no audio client within 3 s.
 *   - `"Initialize failed"`, `"GetService failed"`, `"Start failed"`: the audio client refused
 *     that step.
 *   - `"CreateThread failed"` (rare): the capture thread could not be started.
 *
 *   After any of these nothing is held and a new start may be tried.
 */
export function startCapture(pid: number): CaptureFormat;

/**
 * The samples captured since the previous call.
 *
 * @returns a `Buffer` of interleaved stereo frames, each sample signed 16-bit little-endian
 *   (left, right, left, right…); its length is a multiple of 4 and at most 384000 bytes: only
 *   the newest 2 seconds are kept between calls, the oldest being dropped, so poll at least
 *   every second or two. `null` when nothing was captured since the last call, or when no
 *   capture is running.
 */
export function readSamples(): Buffer | null;

/** Ends the running capture; does nothing when none runs. Samples not yet read are dropped. */
export function stopCapture(): void;
