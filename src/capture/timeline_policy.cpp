#include "timeline_policy.h"

#include <utility>

namespace vrin {

namespace {

// An engine whose calls fail this long is taken for lost.
constexpr CounterTime kLostAfter = 1000 * kCounterTicksPerMs;

}  // namespace

void TimelinePolicy::begin(CounterTime now) noexcept {
    timeline_.begin(now);
}

std::uint64_t TimelinePolicy::place(UINT64 time, UINT32 frames, DWORD flags,
                                    CounterTime now) noexcept {
    const bool timestampError = (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0;
    lastPacketAt_ = now;
    const std::uint64_t silence =
        timeline_.place(static_cast<CounterTime>(time), frames, timestampError, now);
    // The engine's own silence (nothing plays) waits for the batch.
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) == 0) heardDelivery_ = true;
    return silence;
}

std::uint64_t TimelinePolicy::silenceUntil(CounterTime now) noexcept {
    return lost_ ? 0 : timeline_.fillUntil(now);
}

void TimelinePolicy::publish() noexcept {
    latePackets_.store(timeline_.latePackets());
    if (originKnown_.load()) return;
    if (const std::optional<CounterTime> origin = timeline_.origin()) {
        origin_.store(*origin);
        originKnown_.store(true);
    }
}

std::optional<CounterTime> TimelinePolicy::origin() const noexcept {
    if (!originKnown_.load()) return std::nullopt;
    return origin_.load();
}

bool TimelinePolicy::takeHeardDelivery() noexcept {
    return std::exchange(heardDelivery_, false);
}

bool TimelinePolicy::trusts(const std::optional<PacketFailure>& failure, CounterTime now) noexcept {
    if (!failure) {
        recovered();
        return true;
    }
    if (!failingSince_) {
        failingSince_ = now;
        firstFailure_ = failure;
        return true;
    }
    return now - *failingSince_ < kLostAfter;
}

void TimelinePolicy::recovered() noexcept {
    failingSince_.reset();
    firstFailure_.reset();
}

PacketFailure TimelinePolicy::lose() noexcept {
    lost_ = true;
    return firstFailure_.value_or(PacketFailure{"IAudioCaptureClient::GetNextPacketSize", E_FAIL});
}

}  // namespace vrin
