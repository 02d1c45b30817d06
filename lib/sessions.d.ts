/** A process that has an audio stream on an active output device. */
export interface AudioProcess {
  /** The process id, as `startCapture` takes it. */
  readonly pid: number;
  /**
   * The base name of its executable: `"firefox.exe"` on Windows; on Linux the binary the
   * process's audio client names (`"paplay"`), else the one `/proc` names. Empty when the
   * system does not say.
   */
  readonly name: string;
  /** Whether it is playing right now (on Windows an active session; on Linux a stream not corked). */
  readonly active: boolean;
  /**
   * Its current peak level, from 0 (silence) to 1 (full scale); `null` when the system gives no
   * level for it: on Linux, every playing stream on PipeWire's sound server, where reading one
   * costs far more than the listing (see the documentation of the sessions module).
   */
  readonly peak: number | null;
}

/**
 * Every process that has an audio stream on an active output device: playing ones first, then
 * the loudest first (those without a level last), then by name and id. One entry per process, however many streams and
 * devices it plays on. Runs on a thread of its own, off the JavaScript thread and off Node's
 * thread pool, so a sound server slow to answer holds up no file system call; calls made while a
 * listing runs share the next one.
 *
 * @returns a promise of the list, empty when nothing has audio.
 * @throws rejects with a `CaptureError` when the system's audio cannot be asked: code
 *   `ERR_NO_SOUND_SERVER` on Linux when no sound server answers, else `ERR_LISTING_FAILED`
 *   (such as a device enumerator that cannot be created or asked on Windows).
 */
export function listAudioProcesses(): Promise<AudioProcess[]>;
