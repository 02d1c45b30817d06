// The formats a process-loopback stream accepts, as the platform's engine accepts them, and the
// samples the engine makes in them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine_interfaces.h"
#include "sim_control.h"

namespace sim {

// A format Initialize accepted: 16-bit integer or 32-bit float samples, interleaved.
struct StreamFormat {
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    bool isFloat = false;

    std::uint32_t bytesPerFrame() const { return channels * (isFloat ? 4u : 2u); }
    // 100 ns ticks that `frames` frames last.
    std::int64_t ticksOf(std::uint64_t frames) const {
        return static_cast<std::int64_t>(frames * 10'000'000ull / rate);
    }
};

// What Initialize is given, as tests read it back.
FormatRecord formatRecordOf(const WAVEFORMATEX& format);

// The stream format, or none where the platform answers AUDCLNT_E_UNSUPPORTED_FORMAT.
std::optional<StreamFormat> acceptedFormat(const WAVEFORMATEX& format);

// A sine on every channel at half of full scale, continuous from one packet to the next.
class Tone {
public:
    Tone(double hz, const StreamFormat& format);
    // The next `frames` frames' bytes; `audible` false: zeros, the sine's time going on.
    std::vector<std::uint8_t> next(std::uint32_t frames, bool audible);

private:
    StreamFormat format_;
    double phase_ = 0;
    double step_;
};

}  // namespace sim
