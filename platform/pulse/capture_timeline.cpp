#include "capture_timeline.h"

#include <algorithm>

namespace pulse_backend {

CaptureTimeline::CaptureTimeline(const CaptureFormat& format, MixClock::time_point start,
                                 MixClock::duration pieceTime)
    : rate_(format.rate),
      channels_(format.channels),
      packetFrames_(format.framesPerPacket()),
      maxHoldBack_(format.rate / 10),
      start_(start),
      mixer_(format.channels, format.framesPerPacket(), format.rate, pieceTime * 3 / 2),
      anchorTime_(start),
      lastArrival_(start),
      holdBack_(format.framesPerPacket()) {}

void CaptureTimeline::addInput(std::uint32_t id, bool corked, MixClock::time_point) {
    mixer_.addInput(id);
    inputs_[id] = Input{corked, false};
}

void CaptureTimeline::removeInput(std::uint32_t id, MixClock::time_point now) {
    if (inputs_.erase(id) == 0) return;
    mixer_.closeInput(id);
    flush(now);
}

void CaptureTimeline::setCorked(std::uint32_t id, bool corked, MixClock::time_point now) {
    auto input = inputs_.find(id);
    if (input == inputs_.end() || input->second.corked == corked) return;
    input->second.corked = corked;
    if (!corked) return;  // heard again from its next data
    input->second.heard = false;
    mixer_.pause(id);
    flush(now);
}

void CaptureTimeline::restartMonitor(std::uint32_t id, MixClock::time_point now) {
    auto input = inputs_.find(id);
    if (input == inputs_.end()) return;
    // A monitor that ended while heard (a move): its successor's first data may be older than
    // any before it. A new input's first data is placed as it comes.
    if (input->second.heard) input->second.expectsOldData = true;
    input->second.heard = false;
    mixer_.pause(id);
    flush(now);
}

void CaptureTimeline::expectOldData(std::uint32_t id) {
    auto input = inputs_.find(id);
    if (input != inputs_.end()) input->second.expectsOldData = true;
}

bool CaptureTimeline::anyExpectsOldData() const {
    return std::any_of(inputs_.begin(), inputs_.end(), [](const auto& entry) {
        return entry.second.expectsOldData && !entry.second.corked;
    });
}

bool CaptureTimeline::clockDriven() const {
    return std::none_of(inputs_.begin(), inputs_.end(),
                        [](const auto& entry) { return entry.second.heard; });
}

void CaptureTimeline::append(std::uint32_t id, const float* samples, std::uint32_t frames,
                             MixClock::time_point now, MixClock::duration age) {
    auto input = inputs_.find(id);
    if (input == inputs_.end() || frames == 0) return;
    // Data of a corked input was played before the pause: it follows on what came before.
    const bool afterClock = clockDriven() && !input->second.corked;
    if (!input->second.corked) input->second.heard = true;
    input->second.expectsOldData = false;
    mixer_.append(id, samples, frames, now);
    const MixClock::time_point played = now - std::max(age, MixClock::duration::zero());
    lastArrival_ = played;
    holdBack_ = std::max(holdBack_, std::min(frames, maxHoldBack_));
    ageFrames_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(framesIn(now - played), maxHoldBack_));
    std::vector<MixedPacket> mixed = mixer_.takeMixed(now);
    if (afterClock && !mixed.empty()) {
        // The clock's silence reaches up to where this data began.
        std::uint64_t dataFrames = 0;
        for (const MixedPacket& packet : mixed) dataFrames += packet.frames;
        const std::uint64_t due = framesDueAt(played);
        if (due > emitted_ + dataFrames) emitSilence(due - emitted_ - dataFrames);
    }
    emitData(std::move(mixed), played);
}

void CaptureTimeline::tick(MixClock::time_point now) {
    emitData(mixer_.takeMixed(now), lastArrival_);
    if (!clockDriven()) return;
    // Whole packets, and as much kept back as a monitor delivers at once: data that comes next
    // began that long before it arrived, and must find the silence not yet past it. The next
    // data of a monitor that follows one that ended, or of a new stream with its head, may be
    // older still: while such data is awaited, the most.
    const std::uint64_t due = framesDueAt(now);
    const std::uint64_t keptBack =
        anyExpectsOldData()
            ? std::max<std::uint64_t>(maxHoldBack_, std::uint64_t{holdBack_} + ageFrames_)
            : std::uint64_t{holdBack_} + ageFrames_;
    if (due >= emitted_ + keptBack + packetFrames_) {
        emitSilence((due - emitted_ - keptBack) / packetFrames_ * packetFrames_);
    }
}

// What the mixer still holds goes out before the clock takes over.
void CaptureTimeline::flush(MixClock::time_point now) {
    emitData(mixer_.takeMixed(now), lastArrival_);
}

std::uint64_t CaptureTimeline::framesIn(MixClock::duration span) const {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
    if (nanoseconds <= 0) return 0;
    return static_cast<std::uint64_t>(nanoseconds) * rate_ / std::uint64_t{1000000000};
}

std::uint64_t CaptureTimeline::framesDueAt(MixClock::time_point now) const {
    return anchorFrames_ + framesIn(now - anchorTime_);
}

MixClock::time_point CaptureTimeline::timeOfFrame(std::uint64_t frame) const {
    return start_ + std::chrono::nanoseconds(frame * std::uint64_t{1000000000} / rate_);
}

bool CaptureTimeline::lastReadyTakes(const MixedPacket& piece) const {
    return !ready_.empty() && ready_.back().frames < packetFrames_ &&
           ready_.back().silent == piece.silent;
}

// A piece joins the packet before it while that one is not full: the server hands over a few
// milliseconds at a time, and each packet wakes the capture client.
void CaptureTimeline::emit(MixedPacket piece) {
    if (!lastReadyTakes(piece) && piece.frames == packetFrames_) {
        piece.time = timeOfFrame(emitted_);
        emitted_ += piece.frames;
        ready_.push_back(std::move(piece));
        return;
    }
    for (std::uint32_t placed = 0; placed < piece.frames;) {
        if (!lastReadyTakes(piece)) {
            MixedPacket next;
            next.silent = piece.silent;
            next.time = timeOfFrame(emitted_);
            next.samples.reserve(std::size_t{packetFrames_} * channels_);
            ready_.push_back(std::move(next));
        }
        MixedPacket& packet = ready_.back();
        const std::uint32_t frames = std::min(packetFrames_ - packet.frames, piece.frames - placed);
        const auto from = piece.samples.begin() + std::ptrdiff_t{placed} * channels_;
        packet.samples.insert(packet.samples.end(), from,
                              from + std::ptrdiff_t{frames} * channels_);
        packet.frames += frames;
        placed += frames;
        emitted_ += frames;
    }
}

void CaptureTimeline::emitData(std::vector<MixedPacket> mixed, MixClock::time_point arrival) {
    if (mixed.empty()) return;
    for (MixedPacket& packet : mixed) emit(std::move(packet));
    anchorFrames_ = emitted_;
    anchorTime_ = std::max(anchorTime_, arrival);
}

void CaptureTimeline::emitSilence(std::uint64_t frames) {
    while (frames > 0) {
        MixedPacket packet;
        packet.frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, packetFrames_));
        packet.samples.assign(std::size_t{packet.frames} * channels_, 0.0f);
        packet.silent = true;
        frames -= packet.frames;
        emit(std::move(packet));
    }
}

std::vector<MixedPacket> CaptureTimeline::takePackets() {
    std::vector<MixedPacket> packets;
    packets.swap(ready_);
    return packets;
}

std::vector<MixedPacket> CaptureTimeline::takePacketsOnceOneIsWhole() {
    const bool whole = std::any_of(ready_.begin(), ready_.end(), [this](const MixedPacket& packet) {
        return packet.frames == packetFrames_;
    });
    return whole ? takePackets() : std::vector<MixedPacket>{};
}

}  // namespace pulse_backend
