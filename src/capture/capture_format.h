// The one value that says what a capture delivers, its limits, and its engine form: the one
// writer of the WAVEFORMATEX that Initialize is given and the one reader of it, which the
// module and both engines share.
#pragma once

#include <cstdint>
#include <optional>

#ifdef _WIN32
#include <windows.h>
// windows.h first: mmreg.h builds on its types.
#include <mmreg.h>
#else
#include "win32_layer.h"
#endif

namespace vrin {

// The four functions' one format, and every capture's default: 48 kHz, 2 channels, 16-bit.
constexpr DWORD kSampleRate = 48000;
constexpr WORD kChannels = 2;
constexpr WORD kBitsPerSample = 16;

constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 192000;
constexpr std::uint16_t kMaxChannels = 2;

// The sub-formats of WAVE_FORMAT_EXTENSIBLE: mingw-w64 has them only as link-time symbols.
#ifdef _WIN32
// {00000001-0000-0010-8000-00AA00389B71}
constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {00000003-0000-0010-8000-00AA00389B71}
constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
#else
inline constexpr const GUID& kSubtypePcm = KSDATAFORMAT_SUBTYPE_PCM;
inline constexpr const GUID& kSubtypeIeeeFloat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
#endif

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

// What WAVE_FORMAT_EXTENSIBLE adds to WAVEFORMATEX: valid bits, channel mask, sub-format.
constexpr WORD kExtensibleFormatBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// The speakers that many channels have, as the extensible format names them.
inline DWORD speakersOf(std::uint16_t channels) noexcept {
    return channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
}

// What Initialize is given: 16-bit PCM as a plain WAVEFORMATEX (byte for byte the four
// functions' format at 48 kHz stereo), float as WAVE_FORMAT_EXTENSIBLE, which the engine
// requires for anything beyond PCM.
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
    out.extensible.dwChannelMask = speakersOf(format.channels);
    out.extensible.SubFormat = kSubtypeIeeeFloat;
    return out;
}

namespace format_reading {

inline std::optional<SampleFormat> sampleFormatOf(WORD tag, WORD bits) noexcept {
    if (tag == WAVE_FORMAT_PCM && bits == 16) return SampleFormat::kS16;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) return SampleFormat::kF32;
    return std::nullopt;
}

// The extensible format names its samples by a GUID; every bit of a sample is valid, and the
// speakers, when named, are the ones that many channels have.
inline std::optional<SampleFormat> extensibleSampleFormatOf(const WAVEFORMATEX& format) noexcept {
    if (format.cbSize < kExtensibleFormatBytes) return std::nullopt;
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (extensible.Samples.wValidBitsPerSample != format.wBitsPerSample) return std::nullopt;
    const DWORD mask = extensible.dwChannelMask;
    if (mask != 0 && mask != speakersOf(format.nChannels)) return std::nullopt;
    if (IsEqualIID(extensible.SubFormat, kSubtypePcm)) {
        return sampleFormatOf(WAVE_FORMAT_PCM, format.wBitsPerSample);
    }
    if (IsEqualIID(extensible.SubFormat, kSubtypeIeeeFloat)) {
        return sampleFormatOf(WAVE_FORMAT_IEEE_FLOAT, format.wBitsPerSample);
    }
    return std::nullopt;
}

}  // namespace format_reading

// 16-bit PCM or 32-bit float, plain or extensible, 1 to kMaxChannels channels at
// kMinSampleRate..kMaxSampleRate, with a block size and byte rate that agree; anything else is
// no format a capture delivers, and the engines refuse it.
inline std::optional<CaptureFormat> captureFormatOf(const WAVEFORMATEX& format) noexcept {
    const std::optional<SampleFormat> samples =
        format.wFormatTag == WAVE_FORMAT_EXTENSIBLE
            ? format_reading::extensibleSampleFormatOf(format)
            : format_reading::sampleFormatOf(format.wFormatTag, format.wBitsPerSample);
    if (!samples) return std::nullopt;
    if (format.nChannels < 1 || format.nChannels > kMaxChannels) return std::nullopt;
    if (format.nSamplesPerSec < kMinSampleRate || format.nSamplesPerSec > kMaxSampleRate) {
        return std::nullopt;
    }
    const CaptureFormat read{format.nSamplesPerSec, format.nChannels, *samples};
    if (format.nBlockAlign != read.bytesPerFrame()) return std::nullopt;
    if (format.nAvgBytesPerSec != read.sampleRate * read.bytesPerFrame()) return std::nullopt;
    return read;
}

}  // namespace vrin
