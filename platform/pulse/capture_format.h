// The format a capture delivers, as Initialize was asked for it: the module's own value and
// reader of a WAVEFORMATEX, and the packet lengths and samples that follow from it.
#pragma once

#include <cstdint>
#include <vector>

#include "backend_clock.h"
#include "capture/capture_format.h"

namespace pulse_backend {

using vrin::CaptureFormat;
using vrin::captureFormatOf;
using vrin::SampleFormat;

// The frames of one packet at the format's rate.
inline std::uint32_t framesPerPacket(const CaptureFormat& format) {
    return framesPerPacket(format.sampleRate);
}

// The sink's sound is taken in stereo, whatever the capture's channels: the down-mix to mono is
// then the same on every server.
constexpr std::uint32_t kMixChannels = 2;

// Mixed stereo float samples as the capture delivers them: in mono the mean of the two
// channels, which never goes beyond either; 16-bit ones rounded and clamped once, here.
std::vector<std::uint8_t> encodeSamples(const std::vector<float>& stereo,
                                        const CaptureFormat& format);

}  // namespace pulse_backend
