// What a sink played lately, heard through the sink's own monitor. PipeWire links the monitor
// of a new stream some quanta after the stream starts, so that monitor misses the stream's
// first frames; the sink's monitor, open beforehand, has them. Where the new monitor's first
// frames are found exactly in the sink's, and only silence came before them there, the frames
// between are the stream's head. Pure logic, driven by the main loop.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "stream_mixer.h"

namespace pulse_backend {

class SinkHistory {
public:
    // The longest head looked for, and the silence that must come before it.
    static constexpr std::uint32_t kMaxHeadMs = 100;
    static constexpr std::uint32_t kQuietFrames = 48;
    // How many frames of the new monitor must match, and a match must be the only one, or the
    // only one this near where the new monitor's clock places them (a sound that repeats).
    static constexpr std::uint32_t kMatchFrames = 64;
    static constexpr MixClock::duration kPlacementError = std::chrono::milliseconds(10);

    SinkHistory(std::uint32_t channels, std::uint32_t rate, std::uint32_t capacityFrames);

    // Data the sink's monitor delivered; lastPlayed: when its last frame was played. A gap in
    // the times (the sink slept) starts the history anew, with what the sink played on waking.
    void append(const float* samples, std::uint32_t frames, MixClock::time_point lastPlayed);
    // The monitor was paused: what comes next follows nothing known.
    void clear();

    struct Head {
        std::vector<float> samples;  // interleaved
        std::uint32_t frames = 0;
        MixClock::time_point start;  // when its first frame was played
    };
    // The frames the sink played of a stream just before first, its own monitor's first
    // frames, which that monitor places at firstPlayed; nothing while those are not in the
    // history, or when the sink played anything else before them.
    std::optional<Head> headBefore(const float* first, std::uint32_t frames,
                                   MixClock::time_point firstPlayed) const;
    // Two new streams that started together: neither monitor's frames are in the sink's as they
    // are, their sum is. Each held data (a, b: what each monitor delivered from its first frame
    // on, placed by its clock at aFirstPlayed, bFirstPlayed) is found where it alone sums with
    // the other's to the sink's frames; the head is what the sink played before the later of
    // the two first frames that the monitors' data does not account for, from the silence on.
    struct TwoHeads {
        Head head;                            // may be empty: both monitors heard everything
        MixClock::time_point firstPlayed[2];  // where each held data begins in the sink's
        int later = 0;                        // whose first frame the head ends at
    };
    std::optional<TwoHeads> headBeforeBoth(const float* a, std::uint32_t aFrames,
                                           MixClock::time_point aFirstPlayed, const float* b,
                                           std::uint32_t bFrames,
                                           MixClock::time_point bFirstPlayed) const;
    // Whether such first frames can be found at all: enough of them, and not silence, which
    // matches anywhere.
    bool canFind(const float* first, std::uint32_t frames) const;
    // When the newest frame was played; the start of time while there is none.
    MixClock::time_point newest() const { return newestEnd_; }
    std::uint32_t heldFrames() const {
        return static_cast<std::uint32_t>(samples_.size() / channels_);
    }

private:
    std::optional<std::uint32_t> onlyMatch(const float* first,
                                           MixClock::time_point firstPlayed) const;
    template <typename IsQuiet>
    std::optional<std::uint32_t> startAfterQuiet(std::uint32_t match, IsQuiet isQuiet) const;
    bool quietFrame(std::uint32_t frame) const;
    std::optional<std::uint32_t> frameNear(MixClock::time_point played) const;
    struct Known {
        const float* samples;
        std::uint32_t frames;
        std::uint32_t at;  // the sink's frame of its first
    };
    std::optional<std::pair<Known, Known>> placeBoth(const Known& aNear, const Known& bNear) const;
    bool sumMatches(const Known& a, const Known& b, std::uint32_t from) const;
    float residual(std::uint32_t frame, std::uint32_t channel, const Known& a,
                   const Known& b) const;

    MixClock::time_point timeOfFrame(std::uint32_t frame) const;

    std::uint32_t channels_;
    std::uint32_t rate_;
    std::uint32_t capacityFrames_;
    std::vector<float> samples_;  // interleaved, oldest first
    MixClock::time_point newestEnd_{};
    // The history began when the sink woke: nothing was played before its first frame.
    bool startsAtWake_ = false;
};

}  // namespace pulse_backend
