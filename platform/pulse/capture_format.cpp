/*
 * Turns interleaved stereo floats into the bytes a capture delivers. The channels are settled
 * first and the sample type second, so that the mean for mono is taken in float, before any
 * rounding.
 */
#include "capture_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pulse_backend {

namespace {

std::vector<float> downMixed(const std::vector<float>& stereo) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    }
    return mono;
}

std::vector<std::uint8_t> encoded(const std::vector<float>& samples, SampleFormat type) {
    if (type == SampleFormat::kF32) {
        std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
        return bytes;
    }
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(std::int16_t));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The server's own conversion: full scale is 32768, so 16-bit data comes back exact.
        const float scaled = std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f);
        const auto value = static_cast<std::int16_t>(std::lrint(scaled));
        std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> encodeSamples(const std::vector<float>& stereo,
                                        const CaptureFormat& format) {
    return format.channels == 1 ? encoded(downMixed(stereo), format.sampleFormat)
                                : encoded(stereo, format.sampleFormat);
}

}  // namespace pulse_backend
