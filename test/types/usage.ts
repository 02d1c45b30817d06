// A CommonJS consumer of the package's declarations. Compiled, never run.
import * as audio from 'vrin-app-audio';
import { getProcessIdFromWindowId, readSamples, startCapture, stopCapture, type CaptureFormat } from 'vrin-app-audio';
import { createCaptureStream, type CaptureStream } from 'vrin-app-audio/stream';
import { wavHeader } from 'vrin-app-audio/wav';

const pid: number = getProcessIdFromWindowId('window:132456:0');
const format: CaptureFormat = startCapture(pid);
const rate: 48000 = format.sampleRate;
const samples: Buffer | null = readSamples();
if (samples !== null) console.log(samples.readInt16LE(0), rate);
stopCapture();
const header: Buffer = wavHeader(format, 0);
console.log(header.length);

// @ts-expect-error the pid is a number
startCapture('1234');
// @ts-expect-error a window identifier is a string
getProcessIdFromWindowId(132456);
// @ts-expect-error readSamples answers null when there is nothing
console.log(readSamples().length);
// @ts-expect-error the format is read-only
format.sampleRate = 44100;

export async function consume(): Promise<number> {
  const stream: CaptureStream = createCaptureStream(pid, { intervalMs: 20, signal: AbortSignal.timeout(1000) });
  if (stream.format !== null) {
    const channels: 1 | 2 = stream.format.channels;
    console.log(channels);
  }
  let bytes = 0;
  for await (const chunk of stream) {
    const pcm: Buffer = chunk;
    bytes += pcm.length;
  }
  stream.stop();
  stream.on('error', (error: Error) => console.log(error.message));
  // The package's module fits the injection point.
  createCaptureStream(pid, { native: audio }).destroy();
  // @ts-expect-error intervalMs is a number
  createCaptureStream(pid, { intervalMs: '20' });
  // @ts-expect-error an injected module needs the capture functions
  createCaptureStream(pid, { native: { startCapture } });
  return bytes;
}

// The start that does not block, the codes, the WAV writer and the meter.
import { openCaptureStream, type CaptureStreamOptions, type StartedCaptureStream } from 'vrin-app-audio/stream';
import { isCaptureError, CaptureError, type ErrorCode } from 'vrin-app-audio/errors';
import { createWavWriter, wavStreamHeader, WAV_MAX_DATA_BYTES, type WavWriter } from 'vrin-app-audio/wav';
import { measureLevels, LevelMeter, type ChannelLevel } from 'vrin-app-audio/level';

export async function record(): Promise<void> {
  try {
    const stream: StartedCaptureStream = await openCaptureStream(pid, { endOnTargetExit: true, signal: AbortSignal.timeout(5000) });
    const rate: number = stream.format.sampleRate; // never null once open
    const sampleFormat: 's16' | 'f32' = stream.format.sampleFormat;
    const startTime: number | null = stream.startTime;
    stream.on('overrun', ({ frames, at }) => console.log(frames, at, sampleFormat, startTime));
    const speech = await openCaptureStream(pid, { mode: 'exclude', sampleRate: 16000, channels: 1, sampleFormat: 'f32', seconds: 5 });
    speech.destroy();
    // @ts-expect-error the mode is 'include' or 'exclude'
    await openCaptureStream(pid, { mode: 'all' });
    stream.on('targetexit', (exited: number) => console.log(exited, stream.targetExited, rate));
    stream.on('error', (error) => {
      const code: ErrorCode = error.code;
      console.log(code);
    });
    const writer: WavWriter = createWavWriter('out.wav', stream.format);
    stream.pipe(writer);
    createWavWriter(process.stdout, stream.format, { end: false }).end();
    const streamHeader: Buffer = wavStreamHeader(stream.format);
    console.log(writer.dataBytes <= WAV_MAX_DATA_BYTES, streamHeader.length);
  } catch (error) {
    if (isCaptureError(error)) {
      switch (error.code) {
        case 'ERR_NO_SUCH_PROCESS':
        case 'ERR_ALREADY_CAPTURING':
        case 'ERR_ACTIVATION_FAILED':
          break;
        // @ts-expect-error not a code of the package
        case 'ERR_NOT_A_CODE':
          break;
        default:
          console.log(error.message);
      }
    }
  }
  const levels: ChannelLevel[] = measureLevels(Buffer.alloc(4));
  const meter = new LevelMeter({ channels: 2 }).add(Buffer.alloc(4));
  const peak: number = meter.take()[0].peak + levels[0].rms;
  console.log(peak, new CaptureError('ERR_WORKER_FAILED', 'x').code);
  // @ts-expect-error openCaptureStream answers a promise
  openCaptureStream(pid).format;
}

// Options passed on as they come, perhaps undefined, each then its default: under
// exactOptionalPropertyTypes too.
export function recordFor(seconds: number | undefined, signal?: AbortSignal, mode?: 'include' | 'exclude'): Promise<StartedCaptureStream> {
  const options: CaptureStreamOptions = { seconds, signal, mode, sampleRate: undefined, native: undefined };
  return openCaptureStream(pid, options);
}
