// The capture objects' way with time and failure: each packet placed by the time the engine
// stamps on it (a jump in those times, and the time up to the stop, as silence), and an engine
// whose calls keep failing taken for lost, to be activated again. The four functions have none:
// they keep the engine's bytes as they come and absorb every failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "../platform_api.h"
#include "../samples/packet_timeline.h"

namespace vrin {

// An engine call that failed while the worker drained.
struct PacketFailure {
    const char* step;
    HRESULT result;
};

class TimelinePolicy {
public:
    explicit TimelinePolicy(std::uint32_t sampleRate) noexcept : timeline_(sampleRate) {}
    TimelinePolicy(const TimelinePolicy&) = delete;
    TimelinePolicy& operator=(const TimelinePolicy&) = delete;

    // The stream has started at `now`.
    void begin(CounterTime now) noexcept;
    // A packet as GetBuffer gave it, taken at `now`: the frames of silence to put before it.
    std::uint64_t place(UINT64 time, UINT32 frames, DWORD flags, CounterTime now) noexcept;
    // At the stop: the silence up to `now`. None after a loss: that time is not known to be
    // silence.
    std::uint64_t silenceUntil(CounterTime now) noexcept;
    // Once what was placed is in the buffer: its origin and the late packets, for the reader.
    void publish() noexcept;

    // The performance-counter time of frame 0, once known; from any thread.
    std::optional<CounterTime> origin() const noexcept;
    std::uint64_t latePackets() const noexcept { return latePackets_.load(); }
    CounterTime lastPacketAt() const noexcept { return lastPacketAt_; }
    // Whether a packet of sound, not the engine's silence, came since the last call.
    bool takeHeardDelivery() noexcept;

    // After each drain: false once the engine's calls have failed long enough to be activated
    // again.
    bool trusts(const std::optional<PacketFailure>& failure, CounterTime now) noexcept;
    // The new activation worked: the engine is trusted again.
    void recovered() noexcept;
    // It failed too: the capture is lost. Answers the engine call that failed first.
    PacketFailure lose() noexcept;

private:
    PacketTimeline timeline_;
    std::atomic<CounterTime> origin_{0};
    std::atomic<bool> originKnown_{false};
    std::atomic<std::uint64_t> latePackets_{0};
    CounterTime lastPacketAt_ = 0;
    bool heardDelivery_ = false;
    std::optional<CounterTime> failingSince_;
    std::optional<PacketFailure> firstFailure_;
    bool lost_ = false;
};

}  // namespace vrin
