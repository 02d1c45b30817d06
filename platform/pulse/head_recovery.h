// PipeWire links the monitor of a new stream some quanta after the stream starts; the sink's own
// monitor, open beforehand while the sink plays nothing recorded, has the frames it missed (see
// SinkHistory). A head search holds the new monitor's first data until the sink's history shows
// where the stream began, or until it is clear that it will not, then hands everything on: the
// head first when found, placed where the sink played it, and the held data after it. Pure
// logic, driven by the main loop.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "backend_clock.h"
#include "sink_history.h"

namespace pulse_backend {

class HeadSearch {
public:
    // How long a new stream's first data waits for its sink's monitor to show where it began.
    static constexpr MixClock::duration kWait = std::chrono::milliseconds(50);

    // Data to hand on: age is how long before the time given to settle its last frame was played.
    struct Piece {
        std::vector<float> samples;  // interleaved; zeros for a hole
        std::uint32_t frames = 0;
        MixClock::duration age{};
    };

    HeadSearch(std::uint32_t channels, std::uint32_t rate) : channels_(channels), rate_(rate) {}

    // The new stream's monitor delivered, at arrival, frames played age before it; samples ==
    // nullptr for a hole.
    void hold(const float* samples, std::uint32_t frames, MixClock::time_point arrival,
              MixClock::duration age);
    // Nothing while the search waits; everything held once it is over. history: the sink's, or
    // null when the sink's monitor does not listen (the sink plays a recorded input, or is
    // gone), which ends the search without a head.
    std::optional<std::vector<Piece>> settle(const SinkHistory* history, MixClock::time_point now);
    // Two streams whose heads are looked for at once on one sink: where neither is found in the
    // sink's history alone, their sum places both, and what neither monitor heard goes before
    // the later one's data. Nothing while that is not found: each goes on waiting on its own.
    static std::optional<std::pair<std::vector<Piece>, std::vector<Piece>>> settleTogether(
        HeadSearch& a, HeadSearch& b, const SinkHistory& history, MixClock::time_point now);
    // Ends the search without a head (the sink went away, the stream moved or ended).
    std::vector<Piece> giveUp(MixClock::time_point now);
    bool holding() const { return !held_.empty(); }

private:
    struct Held {
        std::vector<float> samples;
        MixClock::time_point arrival;
        MixClock::duration age;
    };

    std::vector<Piece> release(std::optional<SinkHistory::Head> head, MixClock::time_point now);
    // firstPlayed: when the first held frame was played, as the search placed it.
    std::vector<Piece> releaseAt(std::optional<SinkHistory::Head> head,
                                 std::optional<MixClock::time_point> firstPlayed,
                                 MixClock::time_point now);
    std::vector<float> heldSamples() const;
    // Where the first held frame was played, by the new monitor's clock.
    MixClock::time_point firstPlayed() const;
    std::uint32_t framesOf(const Held& held) const {
        return static_cast<std::uint32_t>(held.samples.size() / channels_);
    }

    std::uint32_t channels_;
    std::uint32_t rate_;
    std::vector<Held> held_;
};

}  // namespace pulse_backend
