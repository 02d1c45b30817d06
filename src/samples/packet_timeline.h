// Where each packet belongs in time. The engine stamps every packet with the performance
// counter's time of its first frame; a capture keeps one frame per frame period from its origin,
// so a jump in those times (the target rendered nothing, the engine sent nothing) becomes
// silence. While no packet comes, nothing is made: a stalled engine may still hand over what
// belongs there. At the end the time up to then is silence.
#pragma once

#include <cstdint>
#include <optional>

namespace vrin {

// Performance-counter times in 100 ns units.
using CounterTime = std::int64_t;
constexpr CounterTime kCounterTicksPerSecond = 10000000;
constexpr CounterTime kCounterTicksPerMs = kCounterTicksPerSecond / 1000;

// Differences of times below this are jitter, not a gap.
constexpr CounterTime kGapTolerance = 3 * kCounterTicksPerMs;
// A time further ahead of now than this is not believed.
constexpr CounterTime kFutureTolerance = 1000 * kCounterTicksPerMs;

class PacketTimeline {
public:
    explicit PacketTimeline(std::uint32_t sampleRate) : sampleRate_(sampleRate) {}

    // The stream has started at `now`; the origin is set by the first packet or the end.
    void begin(CounterTime now);
    // A packet of `frames` frames stamped `time` (untrustworthy when timestampError): the frames
    // of silence to put before it.
    std::uint64_t place(CounterTime time, std::uint32_t frames, bool timestampError,
                        CounterTime now);
    // The frames of silence that bring the timeline up to `now`, at the end of a capture.
    std::uint64_t fillUntil(CounterTime now);

    std::optional<CounterTime> origin() const { return origin_; }
    std::uint64_t framesPlaced() const { return placed_; }
    // Packets stamped before what was already placed: appended after it all the same.
    std::uint64_t latePackets() const { return latePackets_; }

private:
    CounterTime timeOfFrame(std::uint64_t frame) const;
    std::uint64_t framesIn(CounterTime duration) const;

    std::uint32_t sampleRate_;
    CounterTime startedAt_ = 0;
    std::optional<CounterTime> origin_;
    std::uint64_t placed_ = 0;
    std::uint64_t latePackets_ = 0;
};

}  // namespace vrin
