#include "sink_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pulse_backend {

namespace {

// Beyond this between the newest frame and the next data, the sink slept in between.
constexpr MixClock::duration kGap = std::chrono::milliseconds(20);
// How far from where its clock places it each of two streams' data is looked for.
constexpr MixClock::duration kTwoStreamsWindow = std::chrono::milliseconds(15);
// The server sums in floats: a sum found again by us may differ in its last bits.
constexpr float kSumTolerance = 1e-6f;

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
    const std::optional<std::uint32_t> start =
        startAfterQuiet(*match, [this](std::uint32_t frame) { return quietFrame(frame); });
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
template <typename IsQuiet>
std::optional<std::uint32_t> SinkHistory::startAfterQuiet(std::uint32_t match,
                                                          IsQuiet isQuiet) const {
    const std::uint32_t longest = rate_ * kMaxHeadMs / 1000;
    std::uint32_t quiet = 0;
    for (std::uint32_t frame = match; frame > 0 && match - frame < longest + kQuietFrames;) {
        --frame;
        quiet = isQuiet(frame) ? quiet + 1 : 0;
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

std::optional<SinkHistory::TwoHeads> SinkHistory::headBeforeBoth(
    const float* a, std::uint32_t aFrames, MixClock::time_point aFirstPlayed, const float* b,
    std::uint32_t bFrames, MixClock::time_point bFirstPlayed) const {
    // Not before the sink's monitor can hold the frames compared: the search costs some ms.
    const MixClock::time_point compared = std::max(aFirstPlayed, bFirstPlayed) +
                                          durationOfFrames(kMatchFrames, rate_) - kTwoStreamsWindow;
    if (newestEnd_ < compared) return std::nullopt;
    const std::optional<std::uint32_t> aNear = frameNear(aFirstPlayed);
    const std::optional<std::uint32_t> bNear = frameNear(bFirstPlayed);
    if (!aNear || !bNear) return std::nullopt;
    const std::optional<std::pair<Known, Known>> placed =
        placeBoth(Known{a, aFrames, *aNear}, Known{b, bFrames, *bNear});
    if (!placed) return std::nullopt;
    const Known& aKnown = placed->first;
    const Known& bKnown = placed->second;
    const std::uint32_t end = std::max(aKnown.at, bKnown.at);
    const std::optional<std::uint32_t> start = startAfterQuiet(end, [&](std::uint32_t frame) {
        for (std::uint32_t channel = 0; channel < channels_; ++channel) {
            if (std::fabs(residual(frame, channel, aKnown, bKnown)) > kSumTolerance) return false;
        }
        return true;
    });
    if (!start) return std::nullopt;
    TwoHeads heads;
    heads.later = aKnown.at >= bKnown.at ? 0 : 1;
    heads.firstPlayed[0] = timeOfFrame(aKnown.at);
    heads.firstPlayed[1] = timeOfFrame(bKnown.at);
    heads.head.frames = end - *start;
    heads.head.start = timeOfFrame(*start);
    for (std::uint32_t frame = *start; frame < end; ++frame) {
        for (std::uint32_t channel = 0; channel < channels_; ++channel) {
            heads.head.samples.push_back(residual(frame, channel, aKnown, bKnown));
        }
    }
    return heads;
}

// Where both held data sum to the sink's frames, each looked for within a window of where its
// clock places it (near.at): only where that place is the only one.
std::optional<std::pair<SinkHistory::Known, SinkHistory::Known>> SinkHistory::placeBoth(
    const Known& aNear, const Known& bNear) const {
    const auto window = static_cast<std::uint32_t>(framesIn(kTwoStreamsWindow, rate_));
    const auto lowest = [window](std::uint32_t near) { return near > window ? near - window : 0; };
    std::optional<std::pair<Known, Known>> found;
    for (Known a{aNear.samples, aNear.frames, lowest(aNear.at)};
         a.at <= aNear.at + window && a.at < heldFrames(); ++a.at) {
        for (Known b{bNear.samples, bNear.frames, lowest(bNear.at)}; b.at <= bNear.at + window;
             ++b.at) {
            const std::uint32_t from = std::max(a.at, b.at);
            if (from + kMatchFrames > heldFrames()) break;
            if (from - a.at + kMatchFrames > a.frames || from - b.at + kMatchFrames > b.frames ||
                !sumMatches(a, b, from)) {
                continue;
            }
            // Either stream silent where they are compared, or a sound that repeats.
            if (found) return std::nullopt;
            found.emplace(a, b);
        }
    }
    return found;
}

// The frame of the history played nearest that time; the end of it for a time not yet heard.
std::optional<std::uint32_t> SinkHistory::frameNear(MixClock::time_point played) const {
    if (samples_.empty()) return std::nullopt;
    const std::int64_t back = signedFramesIn(newestEnd_ - played, rate_);
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(heldFrames() - back, 0, heldFrames()));
}

bool SinkHistory::sumMatches(const Known& a, const Known& b, std::uint32_t from) const {
    for (std::uint32_t frame = from; frame < from + kMatchFrames; ++frame) {
        const float* sink = samples_.data() + std::size_t{frame} * channels_;
        const float* aFrame = a.samples + std::size_t{frame - a.at} * channels_;
        const float* bFrame = b.samples + std::size_t{frame - b.at} * channels_;
        for (std::uint32_t channel = 0; channel < channels_; ++channel) {
            if (std::fabs(sink[channel] - (aFrame[channel] + bFrame[channel])) > kSumTolerance) {
                return false;
            }
        }
    }
    return true;
}

// What the sink played at that frame beyond what the two monitors heard.
float SinkHistory::residual(std::uint32_t frame, std::uint32_t channel, const Known& a,
                            const Known& b) const {
    float value = samples_[std::size_t{frame} * channels_ + channel];
    for (const Known* known : {&a, &b}) {
        if (frame >= known->at && frame - known->at < known->frames) {
            value -= known->samples[std::size_t{frame - known->at} * channels_ + channel];
        }
    }
    return value;
}

bool SinkHistory::quietFrame(std::uint32_t frame) const {
    const float* samples = samples_.data() + std::size_t{frame} * channels_;
    return std::all_of(samples, samples + channels_, [](float sample) { return sample == 0.0f; });
}

MixClock::time_point SinkHistory::timeOfFrame(std::uint32_t frame) const {
    return newestEnd_ - durationOfFrames(heldFrames() - frame, rate_);
}

}  // namespace pulse_backend
