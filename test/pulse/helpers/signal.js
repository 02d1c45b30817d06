'use strict';
// Measures on captured audio: interleaved stereo Int16Array at 48 kHz.
const RATE = 48000;
const FULL_SCALE = 32768;

function channel(samples, index) {
  const out = new Float64Array(samples.length / 2);
  for (let f = 0; f < out.length; f++) out[f] = samples[2 * f + index] / FULL_SCALE;
  return out;
}

function isSilentFrame(samples, frame) {
  return samples[2 * frame] === 0 && samples[2 * frame + 1] === 0;
}

// First and one past the last frame that is not silent; null when all is silence.
function soundingSpan(samples) {
  const frames = samples.length / 2;
  let first = 0;
  while (first < frames && isSilentFrame(samples, first)) first++;
  if (first === frames) return null;
  let end = frames;
  while (isSilentFrame(samples, end - 1)) end--;
  return { first, end };
}

// The longest run of silent frames inside [first, end).
function longestSilence(samples, { first, end }) {
  let longest = 0;
  let run = 0;
  for (let f = first; f < end; f++) {
    run = isSilentFrame(samples, f) ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  return longest;
}

// Amplitude (fraction of full scale) of the component at hz, by a Goertzel filter.
function amplitudeAt(signal, hz, rate = RATE) {
  const coefficient = 2 * Math.cos((2 * Math.PI * hz) / rate);
  let previous = 0;
  let beforePrevious = 0;
  for (const x of signal) {
    const current = x + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return (2 * Math.sqrt(Math.max(power, 0))) / signal.length;
}

// Frequency from the count of rising zero crossings.
function zeroCrossingFrequency(signal, rate = RATE) {
  let crossings = 0;
  for (let i = 1; i < signal.length; i++) {
    if (signal[i - 1] < 0 && signal[i] >= 0) crossings++;
  }
  return (crossings * rate) / signal.length;
}

function rms(signal) {
  let sum = 0;
  for (const x of signal) sum += x * x;
  return Math.sqrt(sum / signal.length);
}

// Frames [first, end) of a stereo Int16Array.
function frames(samples, first, end) {
  return samples.subarray(2 * first, 2 * end);
}

module.exports = {
  RATE,
  channel,
  soundingSpan,
  longestSilence,
  amplitudeAt,
  zeroCrossingFrequency,
  rms,
  frames,
};
