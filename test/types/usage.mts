// An ES module consumer: named imports and the default one are the same functions.
import audio, { readSamples, startCapture, type CaptureFormat } from 'vrin-app-audio';
import { createCaptureStream } from 'vrin-app-audio/stream';
import { wavHeader } from 'vrin-app-audio/wav';

const format: CaptureFormat = audio.startCapture(1234);
const same: typeof startCapture = audio.startCapture;
const chunk: Buffer | null = readSamples();
const stream = createCaptureStream(1234, { native: audio });
console.log(same, chunk, stream.format, wavHeader(format, 0));
import { openCaptureStream } from 'vrin-app-audio/stream';
import { isCaptureError } from 'vrin-app-audio/errors';
import { createWavWriter } from 'vrin-app-audio/wav';
import { measureLevels } from 'vrin-app-audio/level';

const opened = await openCaptureStream(1234).catch((error: unknown) => (isCaptureError(error) ? error.code : 'other'));
if (typeof opened !== 'string') opened.pipe(createWavWriter('out.wav', opened.format));
console.log(measureLevels(Buffer.alloc(4), 2));
