#include "stream_clock.h"

#include <cmath>
#include <utility>

namespace sim {

namespace {

bool inside(const std::vector<TimeWindow>& windows, double ms) {
    for (const TimeWindow& window : windows) {
        if (ms >= window.fromMs && ms < window.toMs) return true;
    }
    return false;
}

// Frames the engine has made by `ms` after Start: whole ones, the rest carried over.
std::uint64_t framesBy(double ms, std::uint32_t rate) {
    return static_cast<std::uint64_t>(std::floor(ms * rate / 1000.0 + 1e-6));
}

}  // namespace

StreamClock::StreamClock(const Clock& clock, const StreamFormat& format, std::int64_t qpcAtStart)
    : clock_(clock), format_(format), qpcAtStart_(qpcAtStart), tone_(clock.toneHz, format) {}

bool StreamClock::playingAt(double ms, std::optional<bool> playing) const {
    if (playing) return *playing;
    return !clock_.playing || inside(*clock_.playing, ms);
}

std::vector<Packet> StreamClock::tick(std::optional<bool> playing) {
    const double beganMs = period_ * clock_.periodMs;
    const double readyMs = readyAtMs(period_);
    const std::uint64_t framesEnd = framesBy(readyMs, format_.rate);
    const auto frames = static_cast<std::uint32_t>(framesEnd - framesSoFar_);
    const std::int64_t qpc = qpcAtStart_ + format_.ticksOf(framesSoFar_);
    ++period_;
    framesSoFar_ = framesEnd;

    const bool renders = playingAt(beganMs, playing);
    const bool audible = renders && !inside(clock_.hidden, beganMs);
    std::vector<std::uint8_t> bytes = tone_.next(frames, audible);
    if (frames > 0 && (renders || clock_.whileIdle == IdleDelivery::kSilent)) {
        Packet packet;
        packet.frames = frames;
        packet.silent = !renders;
        packet.qpc = qpc;
        // Silent packets carry garbage, never zeros: the reader must not copy them.
        if (renders) {
            packet.bytes = std::move(bytes);
        } else {
            packet.bytes.assign(bytes.size(), 0xA5);
        }
        held_.push_back(std::move(packet));
    }
    if (inside(clock_.stalls, readyMs)) return {};
    return std::exchange(held_, {});
}

}  // namespace sim
