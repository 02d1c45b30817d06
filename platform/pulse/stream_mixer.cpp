/*
 * Keeps one queue of samples per input and sums the fronts of the queues into packets. append and
 * pad fill the queues; takeMixed asks mixableFrames how far the mix may go, and mixAndConsume then
 * sums that stretch and removes it from all queues alike. The fronts thus stand for the same
 * moment, and an input that holds less counts as silence for the rest. The caller supplies the
 * time, and there is no lock, so calls must not overlap.
 */
#include "stream_mixer.h"

#include <algorithm>
#include <limits>

namespace pulse_backend {

namespace {

// count must not exceed the samples held; the callers see to that.
void consumeFront(std::vector<float>& samples, std::size_t count) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

// At a rate of 48000 an input may hold 96000 frames. A stall time below kStallTime is raised to
// it: 10 ms becomes 30 ms.
StreamMixer::StreamMixer(std::uint32_t channels, std::uint32_t packetFrames, std::uint32_t rate,
                         MixClock::duration stallTime)
    : channels_(channels),
      packetFrames_(packetFrames),
      maxPendingFrames_(rate * kMaxPendingSeconds),
      stallTime_(std::max(stallTime, kStallTime)) {}

void StreamMixer::addInput(std::uint32_t id) {
    // An id already present keeps its queue and state. A new input is not live, so it holds nobody
    // back until expect or append.
    inputs_.try_emplace(id);
}

void StreamMixer::removeInput(std::uint32_t id) {
    inputs_.erase(id);
}

void StreamMixer::closeInput(std::uint32_t id) {
    auto found = inputs_.find(id);
    if (found == inputs_.end()) return;
    found->second.closed = true;
    found->second.live = false;
    // An input that holds nothing goes at once; otherwise takeMixed drops it after its last
    // samples are mixed.
    dropDrainedClosedInputs();
}

void StreamMixer::pause(std::uint32_t id) {
    auto found = inputs_.find(id);
    if (found != inputs_.end()) found->second.live = false;
}

std::uint32_t StreamMixer::pendingFrames(std::uint32_t id) const {
    auto found = inputs_.find(id);
    return found == inputs_.end() ? 0 : framesOf(found->second);
}

bool StreamMixer::anyPending() const {
    return std::any_of(inputs_.begin(), inputs_.end(),
                       [](const auto& entry) { return !entry.second.pending.empty(); });
}

bool StreamMixer::anyDelivering(MixClock::time_point now) const {
    return std::any_of(inputs_.begin(), inputs_.end(), [this, now](const auto& entry) {
        return entry.second.delivering(now, stallTime_);
    });
}

// Touches neither live nor lastData, so silence alone does not make an input count as delivering.
void StreamMixer::pad(std::uint32_t id, std::uint32_t frames) {
    auto found = inputs_.find(id);
    if (found == inputs_.end() || found->second.closed) return;
    found->second.pending.insert(found->second.pending.end(), std::size_t{frames} * channels_,
                                 0.0f);
}

void StreamMixer::expect(std::uint32_t id, MixClock::time_point now) {
    auto found = inputs_.find(id);
    if (found == inputs_.end() || found->second.closed) return;
    found->second.live = true;
    found->second.lastData = now;
}

void StreamMixer::append(std::uint32_t id, const float* samples, std::uint32_t frames,
                         MixClock::time_point now) {
    auto found = inputs_.find(id);
    // An empty delivery does not renew lastData either, so it cannot keep a stalled input holding
    // the others back.
    if (found == inputs_.end() || found->second.closed || frames == 0) return;
    Input& input = found->second;
    const std::size_t count = std::size_t{frames} * channels_;
    if (samples == nullptr) {
        input.pending.insert(input.pending.end(), count, 0.0f);
    } else {
        input.pending.insert(input.pending.end(), samples, samples + count);
    }
    // With a limit of 96000, an input holding 95000 frames that gets 2000 more loses its oldest
    // 1000.
    if (framesOf(input) > maxPendingFrames_) {
        consumeFront(input.pending, std::size_t{framesOf(input) - maxPendingFrames_} * channels_);
    }
    input.lastData = now;
    input.live = true;
}

// While some inputs deliver: what all of them hold. Once none does: the rest of what any holds.
std::uint32_t StreamMixer::mixableFrames(MixClock::time_point now) const {
    bool anyDelivering = false;
    std::uint32_t common = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t longest = 0;
    for (const auto& [id, input] : inputs_) {
        longest = std::max(longest, framesOf(input));
        // If two delivering inputs hold 480 and 960 frames and a paused one 2000, the result is
        // 480; once none delivers it is 2000. A delivering input with an empty queue makes it 0,
        // and all wait.
        if (input.delivering(now, stallTime_)) {
            anyDelivering = true;
            common = std::min(common, framesOf(input));
        }
    }
    return anyDelivering ? common : longest;
}

std::vector<MixedPacket> StreamMixer::mixAndConsume(std::uint32_t frames) {
    std::vector<MixedPacket> packets;
    for (std::uint32_t first = 0; first < frames; first += packetFrames_) {
        // The last packet may be shorter: 1000 frames in packets of 480 give 480, 480 and 40.
        const std::uint32_t packetFrames = std::min(packetFrames_, frames - first);
        const std::size_t count = std::size_t{packetFrames} * channels_;
        const std::size_t offset = std::size_t{first} * channels_;
        MixedPacket packet;
        packet.frames = packetFrames;
        packet.samples.assign(count, 0.0f);
        for (const auto& [id, input] : inputs_) {
            // A queue may end inside the stretch: with packets of 480, an input of 600 frames adds
            // 480 to the first, 120 to the second and nothing to a third.
            if (input.pending.size() <= offset) continue;
            const std::size_t available = std::min(count, input.pending.size() - offset);
            const float* from = input.pending.data() + offset;
            for (std::size_t i = 0; i < available; ++i) packet.samples[i] += from[i];
        }
        packets.push_back(std::move(packet));
    }
    // Removed only after all packets are made, since their offsets count from the old fronts.
    const std::size_t consumed = std::size_t{frames} * channels_;
    for (auto& [id, input] : inputs_) {
        consumeFront(input.pending, std::min(consumed, input.pending.size()));
    }
    return packets;
}

void StreamMixer::dropDrainedClosedInputs() {
    for (auto input = inputs_.begin(); input != inputs_.end();) {
        const bool drained = input->second.closed && input->second.pending.empty();
        input = drained ? inputs_.erase(input) : std::next(input);
    }
}

std::vector<MixedPacket> StreamMixer::takeMixed(MixClock::time_point now) {
    const std::uint32_t frames = mixableFrames(now);
    std::vector<MixedPacket> packets;
    if (frames != 0) packets = mixAndConsume(frames);
    dropDrainedClosedInputs();
    return packets;
}

}  // namespace pulse_backend
