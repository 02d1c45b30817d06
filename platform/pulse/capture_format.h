// The format a capture delivers, as Initialize was asked for it: the one place that reads a
// WAVEFORMATEX and knows the frame sizes and packet lengths that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "backend_clock.h"
#include "win32_layer.h"

namespace pulse_backend {

enum class SampleType { kS16, kF32 };

struct CaptureFormat {
    SampleType type = SampleType::kS16;
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;

    std::uint32_t bytesPerSample() const { return type == SampleType::kS16 ? 2 : 4; }
    std::uint32_t bytesPerFrame() const { return bytesPerSample() * channels; }
    std::uint32_t framesPerPacket() const { return pulse_backend::framesPerPacket(rate); }
    bool operator==(const CaptureFormat& other) const {
        return type == other.type && rate == other.rate && channels == other.channels;
    }
};

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;

// 16-bit PCM or 32-bit float, plain or extensible, 1 or 2 channels at 8000..192000 Hz, with a
// block size and byte rate that agree; anything else is not a format this engine delivers.
std::optional<CaptureFormat> captureFormatOf(const WAVEFORMATEX& format);

// The sink's sound is taken in stereo, whatever the capture's channels: the down-mix to mono is
// then the same on every server.
constexpr std::uint32_t kMixChannels = 2;

// Mixed stereo float samples as the capture delivers them: in mono the mean of the two
// channels, which never goes beyond either; 16-bit ones rounded and clamped once, here.
std::vector<std::uint8_t> encodeSamples(const std::vector<float>& stereo,
                                        const CaptureFormat& format);

}  // namespace pulse_backend
