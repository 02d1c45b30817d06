#include "capture_timeline.h"

#include <algorithm>
#include <cstdlib>

namespace pulse_backend {

namespace {

// An input that plays, corked by nobody, and delivers nothing holds the others back this long,
// and the clock keeps this much back for it: PipeWire hands pieces on at its graph's pace, not at
// the fragments asked for, and a server that stalls catches up after it. Less than the 150 ms
// by which the capture thread fills a stretch that has no packets.
constexpr MixClock::duration kHeardStall = std::chrono::milliseconds(100);
// Places apart by less than this are the jitter of the server's timing.
constexpr std::int64_t kJitterMs = 3;
// The longest an input stays placed by its time after the clock filled its place.
constexpr MixClock::duration kLongestSettling = std::chrono::milliseconds(200);

}  // namespace

CaptureTimeline::CaptureTimeline(const CaptureFormat& format, MixClock::time_point start,
                                 MixClock::duration pieceTime)
    : rate_(format.sampleRate),
      channels_(format.channels),
      packetFrames_(pulse_backend::framesPerPacket(format)),
      maxHoldBack_(static_cast<std::uint32_t>(framesIn(kHeardStall, format.sampleRate))),
      start_(start),
      mixer_(format.channels, pulse_backend::framesPerPacket(format), format.sampleRate,
             std::max(pieceTime * 3 / 2, kHeardStall)),
      anchorTime_(start),
      holdBack_(pulse_backend::framesPerPacket(format)) {}

void CaptureTimeline::addInput(std::uint32_t id, bool corked, MixClock::time_point now) {
    mixer_.addInput(id);
    inputs_[id] = Input{};
    inputs_[id].corked = corked;
    if (!corked) mixer_.expect(id, now);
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
    if (!corked) {
        input->second.settling = Settling::kOnce;  // heard again from its next data, where it plays
        mixer_.expect(id, now);
        return;
    }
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
    input->second.settling = Settling::kOnce;
    mixer_.pause(id);
    flush(now);
    if (!input->second.corked) mixer_.expect(id, now);
}

void CaptureTimeline::expectOldData(std::uint32_t id) {
    auto input = inputs_.find(id);
    if (input != inputs_.end()) input->second.expectsOldData = true;
}

void CaptureTimeline::dataHeldBack(std::uint32_t id, MixClock::time_point now) {
    if (inputs_.count(id) != 0) mixer_.expect(id, now);
}

bool CaptureTimeline::anyExpectsOldData() const {
    return std::any_of(inputs_.begin(), inputs_.end(), [](const auto& entry) {
        return entry.second.expectsOldData && !entry.second.corked;
    });
}

bool CaptureTimeline::anyHeard() const {
    return std::any_of(inputs_.begin(), inputs_.end(),
                       [](const auto& entry) { return entry.second.heard; });
}

bool CaptureTimeline::clockDriven() const {
    return !anyHeard();
}

// Where a piece of frames whose first was played at firstPlayed goes, against where the input's
// data lands by following on what the mix holds: the frames of silence to put before it, or
// those of its own to leave out, which lie in a stretch already made.
CaptureTimeline::Placement CaptureTimeline::placement(Input& input, std::uint32_t id,
                                                      std::uint32_t frames,
                                                      MixClock::time_point firstPlayed,
                                                      MixClock::time_point now) {
    if (input.settling == Settling::kNone) return {};
    const auto landing = static_cast<std::int64_t>(emitted_ + mixer_.pendingFrames(id));
    const std::int64_t jitter = kJitterMs * rate_ / 1000;
    std::int64_t frame = frameAt(firstPlayed);
    // Nothing made yet: data played just before the start moves the start back to it.
    if (emitted_ == 0 && !mixer_.anyPending() && frame < -jitter) {
        startAt(std::max<std::int64_t>(frame, -static_cast<std::int64_t>(maxHoldBack_)));
        frame = frameAt(firstPlayed);
    }
    const std::int64_t lead = frame - landing;
    if (input.settling == Settling::kBehindMix) {
        // The others went on without it: what of it lies in what they made is gone, and the
        // mix waits for it again.
        const auto skip = static_cast<std::uint32_t>(std::clamp<std::int64_t>(-lead, 0, frames));
        if (skip < frames) input.settling = Settling::kNone;
        mixer_.expect(id, now);
        return {skip, static_cast<std::uint64_t>(std::max<std::int64_t>(lead, 0))};
    }
    if (!input.settlingSince) input.settlingSince = now;
    if (input.settling == Settling::kOnce || std::abs(lead) <= jitter ||
        now - *input.settlingSince > kLongestSettling) {
        // Placed once where the server's timing puts it, never before what was made: the ages
        // of two monitors may disagree by a fragment.
        input.settling = Settling::kNone;
        input.settlingSince.reset();
        return {0, static_cast<std::uint64_t>(std::max<std::int64_t>(lead, 0))};
    }
    // After the clock's silence: data that follows on the input's own before it was played in
    // that silence, up to where it ends. Data that the timing puts in it, not following on, is
    // a server that catches up after a stall, piece after piece looking as new as the last,
    // until the flow is steady.
    if (input.nextFrame && std::abs(frame - *input.nextFrame) <= jitter) {
        const std::int64_t past = landing - *input.nextFrame;
        return {static_cast<std::uint32_t>(std::clamp<std::int64_t>(past, 0, frames)), 0};
    }
    if (lead < 0) return {frames, 0};
    return {0, static_cast<std::uint64_t>(lead)};
}

void CaptureTimeline::startAt(std::int64_t frame) {
    const auto back = static_cast<std::uint64_t>(-frame);
    start_ -= durationOfFrames(back, rate_);
    anchorFrames_ += back;
}

void CaptureTimeline::append(std::uint32_t id, const float* samples, std::uint32_t frames,
                             MixClock::time_point now, MixClock::duration age) {
    auto found = inputs_.find(id);
    if (found == inputs_.end() || frames == 0) return;
    Input& input = found->second;
    const MixClock::time_point played = now - std::max(age, MixClock::duration::zero());
    const bool alone = std::none_of(inputs_.begin(), inputs_.end(), [id](const auto& entry) {
        return entry.first != id && entry.second.heard;
    });
    // Data of a corked input was played before the pause: it follows on what came before.
    if (!input.corked) input.heard = true;
    input.expectsOldData = false;
    const Placement placed =
        placement(input, id, frames, played - durationOfFrames(frames, rate_), now);
    overlapped_ += placed.skip;
    frames -= placed.skip;
    if (frames == 0) return;
    if (samples != nullptr) samples += std::size_t{placed.skip} * channels_;
    const std::uint64_t lead = placed.pad;
    if (lead > 0 && alone && !mixer_.anyPending()) {
        emitSilence(lead);  // the clock's silence up to it
    } else if (lead > 0) {
        mixer_.pad(id, static_cast<std::uint32_t>(lead));
    }
    mixer_.append(id, samples, frames, now);
    input.nextFrame = static_cast<std::int64_t>(emitted_ + mixer_.pendingFrames(id));
    anchorFrames_ = static_cast<std::uint64_t>(*input.nextFrame);
    anchorTime_ = played;
    holdBack_ = std::max(holdBack_, std::min(frames, maxHoldBack_));
    ageFrames_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(pulse_backend::framesIn(now - played, rate_), maxHoldBack_));
    emitData(mixer_.takeMixed(now));
}

void CaptureTimeline::tick(MixClock::time_point now) {
    emitData(mixer_.takeMixed(now));
    if (mixer_.anyDelivering(now)) return;
    // Whole packets, and as much kept back as a monitor delivers at once: data that comes next
    // began that long before it arrived, and must find the silence not yet past it. The next
    // data of a monitor that follows one that ended, of a new stream with its head, or of an
    // input that stalls may be older still: while such data is awaited, the most.
    const std::uint64_t due = framesDueAt(now);
    const std::uint64_t usual = std::uint64_t{holdBack_} + ageFrames_;
    const std::uint64_t keptBack =
        anyExpectsOldData() || anyHeard() ? std::max<std::uint64_t>(maxHoldBack_, usual) : usual;
    if (due >= emitted_ + keptBack + packetFrames_) {
        emitSilence((due - emitted_ - keptBack) / packetFrames_ * packetFrames_);
        // What comes next of any input is placed where it was played, past this silence.
        for (auto& [id, input] : inputs_) {
            if (input.settling != Settling::kNone) continue;
            input.settling = Settling::kAfterClock;
        }
    }
}

// What the mixer still holds goes out before the clock takes over.
void CaptureTimeline::flush(MixClock::time_point now) {
    emitData(mixer_.takeMixed(now));
}

std::int64_t CaptureTimeline::frameAt(MixClock::time_point time) const {
    return static_cast<std::int64_t>(anchorFrames_) + signedFramesIn(time - anchorTime_, rate_);
}

std::uint64_t CaptureTimeline::framesDueAt(MixClock::time_point now) const {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(frameAt(now), 0));
}

MixClock::time_point CaptureTimeline::timeOfFrame(std::uint64_t frame) const {
    return start_ + durationOfFrames(frame, rate_);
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

void CaptureTimeline::emitData(std::vector<MixedPacket> mixed) {
    if (mixed.empty()) return;
    for (MixedPacket& packet : mixed) emit(std::move(packet));
    // An input that stalled while others delivered is placed by its time when it goes on.
    for (auto& [id, input] : inputs_) {
        const bool passed =
            input.nextFrame && *input.nextFrame < static_cast<std::int64_t>(emitted_);
        if (passed && input.heard && input.settling == Settling::kNone) {
            input.settling = Settling::kBehindMix;
        }
    }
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

}  // namespace pulse_backend
