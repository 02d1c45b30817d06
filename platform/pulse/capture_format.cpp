#include "capture_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pulse_backend {

namespace {

constexpr WORD kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

std::optional<SampleType> sampleTypeOf(WORD tag, WORD bits) {
    if (tag == WAVE_FORMAT_PCM && bits == 16) return SampleType::kS16;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) return SampleType::kF32;
    return std::nullopt;
}

// The extensible format names its sample type by a GUID; every bit of a sample is valid, and
// the speakers, when named, are the ones that many channels have.
std::optional<SampleType> extensibleSampleTypeOf(const WAVEFORMATEX& format) {
    if (format.cbSize < kExtensibleExtraBytes) return std::nullopt;
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (extensible.Samples.wValidBitsPerSample != format.wBitsPerSample) return std::nullopt;
    const DWORD speakers =
        format.nChannels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    if (extensible.dwChannelMask != 0 && extensible.dwChannelMask != speakers) return std::nullopt;
    if (IsEqualIID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
        return sampleTypeOf(WAVE_FORMAT_PCM, format.wBitsPerSample);
    }
    if (IsEqualIID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
        return sampleTypeOf(WAVE_FORMAT_IEEE_FLOAT, format.wBitsPerSample);
    }
    return std::nullopt;
}

}  // namespace

std::optional<CaptureFormat> captureFormatOf(const WAVEFORMATEX& format) {
    const std::optional<SampleType> type =
        format.wFormatTag == WAVE_FORMAT_EXTENSIBLE
            ? extensibleSampleTypeOf(format)
            : sampleTypeOf(format.wFormatTag, format.wBitsPerSample);
    if (!type) return std::nullopt;
    if (format.nChannels < 1 || format.nChannels > 2) return std::nullopt;
    if (format.nSamplesPerSec < kMinRate || format.nSamplesPerSec > kMaxRate) return std::nullopt;
    const CaptureFormat result{*type, format.nSamplesPerSec, format.nChannels};
    if (format.nBlockAlign != result.bytesPerFrame()) return std::nullopt;
    if (format.nAvgBytesPerSec != result.rate * result.bytesPerFrame()) return std::nullopt;
    return result;
}

namespace {

std::vector<float> downMixed(const std::vector<float>& stereo) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    }
    return mono;
}

std::vector<std::uint8_t> encoded(const std::vector<float>& samples, SampleType type) {
    if (type == SampleType::kF32) {
        std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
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
    return format.channels == 1 ? encoded(downMixed(stereo), format.type)
                                : encoded(stereo, format.type);
}

}  // namespace pulse_backend
