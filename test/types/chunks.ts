// Chunks with their time, fixed blocks and names followed, as a consumer types them. Compiled, never run.
import {
  openCaptureStream, createCaptureStream, type CaptureChunk, type CaptureStreamOptions, type ChunkStreamOptions,
  type FollowedCaptureStream, type StartedCaptureStream,
} from 'vrin-app-audio/stream';
import { listAudioProcesses } from 'vrin-app-audio/sessions';

export async function feed(pid: number, blockFrames: number | undefined): Promise<number> {
  // 16 kHz mono floats in 100 ms blocks, each with its time.
  const speech = await openCaptureStream(pid, { objectMode: true, sampleFormat: 'f32', sampleRate: 16000, channels: 1, framesPerChunk: 1600 });
  let last = 0;
  for await (const { data, frame, frames, time } of speech) {
    const samples: Float32Array = data;
    last = time + (frames / 16000) * 1000 + samples[0]! + frame;
  }
  // s16 unless told: Int16Array samples; a block size that may be undefined is its default.
  const counted = await openCaptureStream(pid, { objectMode: true, framesPerChunk: blockFrames });
  for await (const chunk of counted) {
    const samples: Int16Array = chunk.data;
    console.log(samples.length);
  }
  // Bytes in fixed blocks are still Buffers.
  const blocks = await openCaptureStream(pid, { framesPerChunk: 480 });
  blocks.on('data', (chunk: Buffer) => console.log(chunk.byteOffset));
  // A sample format not known until run time: either array.
  const either = (format: 's16' | 'f32') => openCaptureStream(pid, { objectMode: true, sampleFormat: format });
  for await (const chunk of await either('f32')) {
    const samples: Int16Array | Float32Array = chunk.data;
    // @ts-expect-error it may be an Int16Array
    const floats: Float32Array = chunk.data;
    console.log(samples, floats);
  }
  // Options typed as a whole: Buffers, or chunks.
  const plain: CaptureStreamOptions = { seconds: 1, framesPerChunk: undefined, sessions: { listAudioProcesses } };
  const bytes: StartedCaptureStream = await openCaptureStream(pid, plain);
  const objects: ChunkStreamOptions = { objectMode: true };
  const chunks: StartedCaptureStream<CaptureChunk> = await openCaptureStream(pid, objects);
  console.log(bytes, chunks);
  createCaptureStream(pid, { objectMode: true }).on('data', (chunk: CaptureChunk<Int16Array>) => console.log(chunk.time));
  // @ts-expect-error a misspelt option
  await openCaptureStream(pid, { objectMode: true, framesPerChunck: 480 });
  // @ts-expect-error objectMode is a boolean
  await openCaptureStream(pid, { objectMode: 'yes' });
  // @ts-expect-error the four functions' stream takes a pid alone
  createCaptureStream({ name: 'mpv' });
  return last;
}

export async function follow(): Promise<void> {
  // A name: the process of that name that plays.
  const once: StartedCaptureStream = await openCaptureStream({ name: 'mpv' });
  const pid: number = once.pid;
  // Followed across restarts: no process yet, then each in turn.
  const followed: FollowedCaptureStream<CaptureChunk<Int16Array>> = await openCaptureStream({ name: 'mpv', follow: true }, { objectMode: true, framesPerChunk: 480 });
  const now: number | null = followed.pid;
  const name: string = followed.followedName;
  followed.on('target', ({ pid: next, frame }) => console.log(next, frame, name, now, pid));
  followed.on('targetexit', (ended: number) => console.log(ended));
  // @ts-expect-error between runs there may be no process
  const always: number = followed.pid;
  // A follow that is a boolean: either stream.
  const maybe = await openCaptureStream({ name: 'mpv', follow: Math.random() > 0.5 });
  if ('followedName' in maybe) console.log(maybe.followedName, always);
  // @ts-expect-error follow is a boolean
  await openCaptureStream({ name: 'mpv', follow: 'yes' });
  // @ts-expect-error a target by name has a name and follow alone
  await openCaptureStream({ name: 'mpv', pid: 3 });
}
