// The backend's clock and packet facts, in one place: the clock every time is on, the 10 ms
// packet, the performance counter's 100 ns unit, frames to time and back, and the link between a
// packet's time stamp and the performance counter.
#pragma once

#include <chrono>
#include <cstdint>

namespace pulse_backend {

// The monotonic clock: the one the server's timing, the main loop's timers and the performance
// counter of the Win32 layer (QueryPerformanceCounter) all read.
using MixClock = std::chrono::steady_clock;

// Packets are 10 ms long, as the server is asked to deliver them.
constexpr std::uint32_t kPacketsPerSecond = 100;
constexpr MixClock::duration kPacketTime = std::chrono::milliseconds(1000 / kPacketsPerSecond);

// The performance counter and REFERENCE_TIME count in 100 ns units.
constexpr std::int64_t kCounterTicksPerSecond = 10000000;
constexpr std::int64_t kCounterTicksPerPacket = kCounterTicksPerSecond / kPacketsPerSecond;

constexpr std::uint32_t framesPerPacket(std::uint32_t rate) {
    return rate / kPacketsPerSecond;
}

// How long frames at rate take to play.
inline MixClock::duration durationOfFrames(std::uint64_t frames, std::uint32_t rate) {
    return std::chrono::duration_cast<MixClock::duration>(
        std::chrono::nanoseconds(frames * std::uint64_t{1000000000} / rate));
}

// The whole frames at rate that span takes to play; none for a span that is not positive.
inline std::uint64_t framesIn(MixClock::duration span, std::uint32_t rate) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    if (nanoseconds <= 0) return 0;
    return static_cast<std::uint64_t>(nanoseconds) * rate / std::uint64_t{1000000000};
}

// The same, with a sign: a span before its origin gives frames before it.
inline std::int64_t signedFramesIn(MixClock::duration span, std::uint32_t rate) {
    return span.count() < 0 ? -static_cast<std::int64_t>(framesIn(-span, rate))
                            : static_cast<std::int64_t>(framesIn(span, rate));
}

// A packet's time stamp: what the performance counter reads at that moment.
inline std::uint64_t counterTicksOf(MixClock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100);
}

}  // namespace pulse_backend
