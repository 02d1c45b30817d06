#include "stream_format.h"

#include <cmath>
#include <cstring>

#include "capture/capture_format.h"
#include "engine_core.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 0.5;  // of full scale

bool isExtensible(const WAVEFORMATEX& format) {
    return format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
           format.cbSize >= vrin::kExtensibleFormatBytes;
}

const WAVEFORMATEXTENSIBLE& extensibleOf(const WAVEFORMATEX& format) {
    return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&format);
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
    const std::optional<vrin::CaptureFormat> read = vrin::captureFormatOf(format);
    if (!read) return std::nullopt;
    StreamFormat accepted;
    accepted.rate = read->sampleRate;
    accepted.channels = read->channels;
    accepted.isFloat = read->sampleFormat == vrin::SampleFormat::kF32;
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
