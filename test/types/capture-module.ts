// The capture module's declarations, used as lib/stream.js uses the module. Compiled, never run.
import type { NativeCaptureEvent, NativeCaptureModule } from './node_modules/vrin-app-audio/lib/internal/capture-module.js';

declare const native: NativeCaptureModule;

export async function record(pid: number): Promise<number> {
  const events: NativeCaptureEvent[] = [];
  const capture = new native.Capture({ pid, mode: 'exclude', sampleRate: native.formatLimits.maxSampleRate, sampleFormat: 'f32', intervalMs: native.maxIntervalMs }, (event) => events.push(event));
  const format = await capture.start();
  const bits: 16 | 32 = format.bits;
  capture.setNotifyFrames(format.sampleRate / 50);
  let frames = 0;
  for (const piece of capture.read() ?? []) frames += typeof piece === 'number' ? piece : piece.length / (format.channels * bits / 8);
  const dropped = capture.takeDropped(true);
  if (dropped !== null) frames += dropped.frames;
  const origin = capture.origin();
  if (origin !== null) console.log((native.counterNow() - origin) / 1e4, capture.latePackets());
  const lost = capture.failure();
  if (lost !== null) console.log(lost.code, lost.step, lost.hresult, lost.cause?.step);
  capture.stop();
  capture.abort();
  const fixed = native.failures.filter((row) => row.message !== null).map((row) => [row.message, row.code]);
  console.log(fixed, native.codes.includes('ERR_CAPTURE_LOST'), events);
  return frames;
}

// @ts-expect-error the pid is required
new native.Capture({ sampleRate: 48000 });
// @ts-expect-error a mode is 'include' or 'exclude'
new native.Capture({ pid: 1, mode: 'everything' });
// @ts-expect-error the events are 'data', 'overrun' and 'lost'
new native.Capture({ pid: 1 }, (event) => event === 'end');
