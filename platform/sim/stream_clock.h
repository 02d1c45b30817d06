// The engine clock of one started stream: which packet each period makes, when it is handed
// over, and the position of its first frame. Pure arithmetic; the audio client runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim_control.h"
#include "stream_format.h"

namespace sim {

class StreamClock {
public:
    StreamClock(const Clock& clock, const StreamFormat& format, std::int64_t qpcAtStart);

    // Time from Start at which period `k` ends and its packet is ready.
    double readyAtMs(std::uint64_t k) const { return (k + 1) * clock_.periodMs; }

    // The packets ready at the end of the next period, all at once (none while a stall holds
    // them or the target renders nothing); `playing` overrides the clock's windows.
    std::vector<Packet> tick(std::optional<bool> playing);

private:
    bool playingAt(double ms, std::optional<bool> playing) const;

    Clock clock_;
    StreamFormat format_;
    std::int64_t qpcAtStart_;
    Tone tone_;
    std::uint64_t period_ = 0;
    std::uint64_t framesSoFar_ = 0;
    std::vector<Packet> held_;  // made during a stall
};

}  // namespace sim
