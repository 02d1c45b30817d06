#include "stream_format.h"

#include <cmath>
#include <cstring>

#include "engine_core.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 0.5;  // of full scale
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;
constexpr std::uint16_t kExtensibleSize = 22;  // what WAVEFORMATEXTENSIBLE adds

constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

bool isExtensible(const WAVEFORMATEX& format) {
    return format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= kExtensibleSize;
}

const WAVEFORMATEXTENSIBLE& extensibleOf(const WAVEFORMATEX& format) {
    return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&format);
}

// Float or integer samples, by the tag or the extensible SubFormat; none for anything else.
std::optional<bool> sampleKindIsFloat(const WAVEFORMATEX& format) {
    if (format.wFormatTag == WAVE_FORMAT_PCM) return false;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    if (!isExtensible(format)) return std::nullopt;
    const WAVEFORMATEXTENSIBLE& extensible = extensibleOf(format);
    if (extensible.Samples.wValidBitsPerSample != format.wBitsPerSample) return std::nullopt;
    if (IsEqualIID(extensible.SubFormat, kSubtypePcm)) return false;
    if (IsEqualIID(extensible.SubFormat, kSubtypeIeeeFloat)) return true;
    return std::nullopt;
}

}  // namespace

FormatRecord formatRecordOf(const WAVEFORMATEX& format) {
    FormatRecord seen;
    seen.wFormatTag = format.wFormatTag;
    seen.nChannels = format.nChannels;
    seen.nSamplesPerSec = format.nSamplesPerSec;
    seen.nAvgBytesPerSec = format.nAvgBytesPerSec;
    seen.nBlockAlign = format.nBlockAlign;
    seen.wBitsPerSample = format.wBitsPerSample;
    seen.cbSize = format.cbSize;
    if (isExtensible(format)) {
        const WAVEFORMATEXTENSIBLE& extensible = extensibleOf(format);
        seen.wValidBitsPerSample = extensible.Samples.wValidBitsPerSample;
        seen.dwChannelMask = extensible.dwChannelMask;
        seen.subFormat = iidText(extensible.SubFormat);
    }
    return seen;
}

std::optional<StreamFormat> acceptedFormat(const WAVEFORMATEX& format) {
    const std::optional<bool> isFloat = sampleKindIsFloat(format);
    if (!isFloat) return std::nullopt;
    StreamFormat accepted;
    accepted.rate = format.nSamplesPerSec;
    accepted.channels = format.nChannels;
    accepted.isFloat = *isFloat;
    const bool consistent =
        format.wBitsPerSample == (*isFloat ? 32 : 16) &&
        (format.nChannels == 1 || format.nChannels == 2) && format.nSamplesPerSec >= kMinRate &&
        format.nSamplesPerSec <= kMaxRate && format.nBlockAlign == accepted.bytesPerFrame() &&
        format.nAvgBytesPerSec == format.nSamplesPerSec * accepted.bytesPerFrame();
    if (!consistent) return std::nullopt;
    return accepted;
}

Tone::Tone(double hz, const StreamFormat& format)
    : format_(format), step_(2.0 * kPi * hz / format.rate) {}

std::vector<std::uint8_t> Tone::next(std::uint32_t frames, bool audible) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * format_.bytesPerFrame());
    std::uint8_t* out = bytes.data();
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double sine = audible ? std::sin(phase_) : 0.0;
        phase_ += step_;
        const auto asFloat = static_cast<float>(kAmplitude * sine);
        const auto asInt = static_cast<std::int16_t>(std::lround(kAmplitude * 32767.0 * sine));
        for (std::uint16_t c = 0; c < format_.channels; ++c) {
            if (format_.isFloat) {
                std::memcpy(out, &asFloat, 4);
                out += 4;
            } else {
                std::memcpy(out, &asInt, 2);
                out += 2;
            }
        }
    }
    phase_ = std::fmod(phase_, 2.0 * kPi);
    return bytes;
}

}  // namespace sim
