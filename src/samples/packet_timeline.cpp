#include "packet_timeline.h"

#include <algorithm>

namespace vrin {

void PacketTimeline::begin(CounterTime now) {
    startedAt_ = now;
    origin_.reset();
    placed_ = 0;
    latePackets_ = 0;
}

CounterTime PacketTimeline::timeOfFrame(std::uint64_t frame) const {
    // In two parts, so that hours of frames times ticks cannot overflow.
    const std::uint64_t seconds = frame / sampleRate_;
    const std::uint64_t rest = frame % sampleRate_;
    return *origin_ + static_cast<CounterTime>(seconds) * kCounterTicksPerSecond +
           static_cast<CounterTime>(rest * kCounterTicksPerSecond / sampleRate_);
}

std::uint64_t PacketTimeline::framesIn(CounterTime duration) const {
    if (duration <= 0) return 0;
    const auto ticks = static_cast<std::uint64_t>(duration);
    const std::uint64_t seconds = ticks / kCounterTicksPerSecond;
    const std::uint64_t rest = ticks % kCounterTicksPerSecond;
    return seconds * sampleRate_ +
           (rest * sampleRate_ + kCounterTicksPerSecond / 2) / kCounterTicksPerSecond;
}

std::uint64_t PacketTimeline::place(CounterTime time, std::uint32_t frames, bool timestampError,
                                    CounterTime now) {
    const bool believed = !timestampError && time <= now + kFutureTolerance;
    if (!origin_) {
        // Audio the engine held from just before the start counts from its own time; a time
        // far before the start is no time at all (an engine that gives none answers 0).
        const bool nearStart = believed && time >= startedAt_ - kFutureTolerance;
        origin_ = nearStart ? std::min(time, startedAt_) : startedAt_;
    }
    std::uint64_t silence = 0;
    if (believed) {
        const CounterTime gap = time - timeOfFrame(placed_);
        if (gap > kGapTolerance) {
            silence = framesIn(gap);
        } else if (gap < -kGapTolerance) {
            ++latePackets_;
        }
    }
    placed_ += silence + frames;
    return silence;
}

std::uint64_t PacketTimeline::fillUntil(CounterTime now) {
    if (!origin_) {
        if (now <= startedAt_) return 0;
        origin_ = startedAt_;
    }
    const std::uint64_t silence = framesIn(now - timeOfFrame(placed_));
    placed_ += silence;
    return silence;
}

}  // namespace vrin
