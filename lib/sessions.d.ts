/** A process that has an audio stream on an active output device. */
export interface AudioProcess {
  /** The process id, as `startCapture` takes it. */
  readonly pid: number;
  /**
   * Its name as the system shows it: on Windows its executable's base name (`"firefox.exe"`);
   * on Linux its command name, what `ps` shows (`"paplay"`, whose stream says `pacat`), whole
   * where the kernel cut it at 15 bytes. A stream whose pid is another program's (a player in a
   * sandbox's own pid namespace) keeps the name it gives. Empty when the system does not say.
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

/**
 * The processes {@link listAudioProcesses} lists under that name, in its order (the one playing
 * loudest first): on Windows regardless of case and of `.exe`; on Linux exactly, or as `ps`
 * shows a longer name, cut at 15 bytes.
 *
 * @throws rejects with a `RangeError` `ERR_INVALID_OPTION` for a name that is not a non-empty
 *   string, else as {@link listAudioProcesses} does.
 */
export function findAudioProcesses(name: string): Promise<AudioProcess[]>;

/** What answers the listing. */
export interface AudioService {
  /** On Linux the sound server's name as it gives it (`"pulseaudio"`, `"PulseAudio (on PipeWire 1.0.5)"`); `""` on Windows. */
  readonly name: string;
  /** On Linux the server's version (PipeWire gives that of the PulseAudio protocol it speaks); `""` on Windows. */
  readonly version: string;
  /** On Linux where the server was reached (`"unix:/run/user/1000/pulse/native"`); `""` on Windows. */
  readonly address: string;
  /** The active output devices: the server's sinks on Linux, the active render endpoints on Windows. */
  readonly outputs: number;
}

/**
 * What answers the listing, asked as a listing asks it (and at its cost): the sound server on
 * Linux, the audio endpoints on Windows.
 *
 * @throws rejects as {@link listAudioProcesses} does.
 */
export function describeAudioService(): Promise<AudioService>;
