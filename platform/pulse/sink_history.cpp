#include "sink_history.h"

#include <algorithm>
#include <cstring>

namespace pulse_backend {

namespace {

// Beyond this between the newest frame and the next data, the sink slept in between.
constexpr MixClock::duration kGap = std::chrono::milliseconds(20);

}  // namespace

// What comes first follows nothing this capture heard: as if the sink had just woken.
SinkHistory::SinkHistory(std::uint32_t channels, std::uint32_t rate, std::uint32_t capacityFrames)
    : channels_(channels), rate_(rate), capacityFrames_(capacityFrames), startsAtWake_(true) {}

void SinkHistory::append(const float* samples, std::uint32_t frames,
                         MixClock::time_point lastPlayed) {
    if (frames == 0) return;
    const MixClock::time_point firstPlayed = lastPlayed - durationOfFrames(frames, rate_);
    if (!samples_.empty() && firstPlayed - newestEnd_ > kGap) {
        samples_.clear();
        startsAtWake_ = true;
    }
    samples_.insert(samples_.end(), samples, samples + std::size_t{frames} * channels_);
    newestEnd_ = lastPlayed;
    if (heldFrames() > capacityFrames_) {
        const std::size_t drop = std::size_t{heldFrames() - capacityFrames_} * channels_;
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
        startsAtWake_ = false;
    }
}

void SinkHistory::clear() {
    samples_.clear();
    startsAtWake_ = false;
}

std::optional<SinkHistory::Head> SinkHistory::headBefore(const float* first, std::uint32_t frames,
                                                         MixClock::time_point firstPlayed) const {
    if (!canFind(first, frames)) return std::nullopt;
    const std::optional<std::uint32_t> match = onlyMatch(first, firstPlayed);
    if (!match) return std::nullopt;
    const std::optional<std::uint32_t> start = startAfterQuiet(*match);
    if (!start || *start == *match) return std::nullopt;
    Head head;
    head.frames = *match - *start;
    head.samples.assign(samples_.begin() + static_cast<std::ptrdiff_t>(*start) * channels_,
                        samples_.begin() + static_cast<std::ptrdiff_t>(*match) * channels_);
    head.start = timeOfFrame(*start);
    return head;
}

bool SinkHistory::canFind(const float* first, std::uint32_t frames) const {
    return frames >= kMatchFrames &&
           std::any_of(first, first + std::size_t{kMatchFrames} * channels_,
                       [](float sample) { return sample != 0.0f; });
}

// Bit for bit: while the stream is alone on its sink, both monitors carry the same samples. A
// sound that repeats (a steady tone) matches once a period: the new monitor's clock, a few ms off,
// tells which, where no other match is as near.
std::optional<std::uint32_t> SinkHistory::onlyMatch(const float* first,
                                                    MixClock::time_point firstPlayed) const {
    const std::size_t bytes = std::size_t{kMatchFrames} * channels_ * sizeof(float);
    std::optional<std::uint32_t> only;
    std::optional<std::uint32_t> near;
    std::uint32_t matches = 0;
    std::uint32_t nearMatches = 0;
    for (std::uint32_t frame = 0; frame + kMatchFrames <= heldFrames(); ++frame) {
        if (std::memcmp(samples_.data() + std::size_t{frame} * channels_, first, bytes) != 0) {
            continue;
        }
        ++matches;
        only = frame;
        if (std::chrono::abs(timeOfFrame(frame) - firstPlayed) <= kPlacementError) {
            ++nearMatches;
            near = frame;
        }
    }
    if (matches == 1) return only;
    if (nearMatches == 1) return near;
    return std::nullopt;
}

// The stream's first frame in the sink's: after the last stretch of silence before the match,
// or where the history began when the sink woke with it.
std::optional<std::uint32_t> SinkHistory::startAfterQuiet(std::uint32_t match) const {
    const std::uint32_t longest = rate_ * kMaxHeadMs / 1000;
    std::uint32_t quiet = 0;
    for (std::uint32_t frame = match; frame > 0 && match - frame < longest + kQuietFrames;) {
        --frame;
        quiet = quietFrame(frame) ? quiet + 1 : 0;
        if (quiet == kQuietFrames) {
            const std::uint32_t start = frame + kQuietFrames;
            if (match - start > longest) return std::nullopt;
            // The head is what follows the silence: trailing quiet frames are part of it.
            return start;
        }
    }
    if (startsAtWake_ && match <= longest) return 0;
    return std::nullopt;
}

bool SinkHistory::quietFrame(std::uint32_t frame) const {
    const float* samples = samples_.data() + std::size_t{frame} * channels_;
    return std::all_of(samples, samples + channels_, [](float sample) { return sample == 0.0f; });
}

MixClock::time_point SinkHistory::timeOfFrame(std::uint32_t frame) const {
    return newestEnd_ - durationOfFrames(heldFrames() - frame, rate_);
}

}  // namespace pulse_backend
