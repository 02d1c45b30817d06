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
    const channels: 2 = stream.format.channels;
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
