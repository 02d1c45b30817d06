// The one value that says what a capture delivers, and the engine's form of it.
#pragma once

#include <cstdint>

#include "../platform_api.h"

namespace vrin {

enum class SampleFormat : std::uint8_t { kS16, kF32 };

struct CaptureFormat {
    std::uint32_t sampleRate = kSampleRate;
    std::uint16_t channels = kChannels;
    SampleFormat sampleFormat = SampleFormat::kS16;

    std::uint16_t bitsPerSample() const noexcept {
        return sampleFormat == SampleFormat::kF32 ? 32 : 16;
    }
    std::uint32_t bytesPerFrame() const noexcept {
        return static_cast<std::uint32_t>(channels) * bitsPerSample() / 8;
    }
    bool operator==(const CaptureFormat& other) const noexcept {
        return sampleRate == other.sampleRate && channels == other.channels &&
               sampleFormat == other.sampleFormat;
    }
};

constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 192000;
constexpr std::uint16_t kMaxChannels = 2;
// What WAVE_FORMAT_EXTENSIBLE adds to WAVEFORMATEX: valid bits, channel mask, sub-format.
constexpr WORD kExtensibleFormatBytes = 22;

// What Initialize is given: 16-bit PCM as a plain WAVEFORMATEX (byte for byte the module's
// fixed format at 48 kHz stereo), float as WAVE_FORMAT_EXTENSIBLE, which the engine requires
// for anything beyond PCM.
struct EngineFormat {
    WAVEFORMATEXTENSIBLE extensible{};

    const WAVEFORMATEX* get() const noexcept { return &extensible.Format; }
};

inline EngineFormat engineFormatOf(const CaptureFormat& format) {
    EngineFormat out;
    WAVEFORMATEX& base = out.extensible.Format;
    base.nChannels = format.channels;
    base.nSamplesPerSec = format.sampleRate;
    base.wBitsPerSample = format.bitsPerSample();
    base.nBlockAlign = static_cast<WORD>(format.bytesPerFrame());
    base.nAvgBytesPerSec = format.sampleRate * format.bytesPerFrame();
    if (format.sampleFormat == SampleFormat::kS16) {
        base.wFormatTag = WAVE_FORMAT_PCM;
        base.cbSize = 0;
        return out;
    }
    base.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    base.cbSize = kExtensibleFormatBytes;
    out.extensible.Samples.wValidBitsPerSample = format.bitsPerSample();
    out.extensible.dwChannelMask =
        format.channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    out.extensible.SubFormat = kSubtypeIeeeFloat;
    return out;
}

}  // namespace vrin
