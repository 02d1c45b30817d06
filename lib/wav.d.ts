/// <reference types="node" />

export interface WavFormat {
  sampleRate: number;
  channels: number;
  bits: number;
}

/**
 * The 44-byte header of a PCM WAV file whose data, `dataBytes` long, follows it. Pass the format
 * that `startCapture` answers.
 */
export function wavHeader(format: WavFormat, dataBytes: number): Buffer;
