#include "stream_mixer.h"

#include <algorithm>
#include <limits>

namespace pulse_engine {

namespace {

std::int16_t clampToSample(std::int32_t value) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int16_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(std::clamp(value, kMin, kMax));
}

void consumeFront(std::vector<std::int16_t>& samples, std::size_t count) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

void StreamMixer::addInput(std::uint32_t id) {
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
    dropDrainedClosedInputs();
}

void StreamMixer::pause(std::uint32_t id) {
    auto found = inputs_.find(id);
    if (found != inputs_.end()) found->second.live = false;
}

void StreamMixer::append(std::uint32_t id, const std::int16_t* samples, std::uint32_t frames,
                         MixClock::time_point now) {
    auto found = inputs_.find(id);
    if (found == inputs_.end() || found->second.closed || frames == 0) return;
    Input& input = found->second;
    const std::size_t count = static_cast<std::size_t>(frames) * 2;
    if (samples == nullptr) {
        input.pending.insert(input.pending.end(), count, 0);
    } else {
        input.pending.insert(input.pending.end(), samples, samples + count);
    }
    if (input.frames() > kMaxPendingFrames) {
        consumeFront(input.pending, (input.frames() - kMaxPendingFrames) * std::size_t{2});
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
        longest = std::max(longest, input.frames());
        if (input.delivering(now)) {
            anyDelivering = true;
            common = std::min(common, input.frames());
        }
    }
    return anyDelivering ? common : longest;
}

// Summed wide, clamped once at the end: three loud inputs that cancel out stay exact.
std::vector<MixedPacket> StreamMixer::mixAndConsume(std::uint32_t frames) {
    std::vector<MixedPacket> packets;
    std::vector<std::int32_t> sum;
    for (std::uint32_t first = 0; first < frames; first += kMaxPacketFrames) {
        const std::uint32_t packetFrames = std::min(kMaxPacketFrames, frames - first);
        const std::size_t count = std::size_t{packetFrames} * 2;
        const std::size_t offset = std::size_t{first} * 2;
        MixedPacket packet;
        packet.frames = packetFrames;
        packet.samples.resize(count);
        sum.assign(count, 0);
        for (const auto& [id, input] : inputs_) {
            if (input.pending.size() <= offset) continue;
            const std::size_t available = std::min(count, input.pending.size() - offset);
            const std::int16_t* from = input.pending.data() + offset;
            for (std::size_t i = 0; i < available; ++i) sum[i] += from[i];
        }
        std::transform(sum.begin(), sum.end(), packet.samples.begin(), clampToSample);
        packets.push_back(std::move(packet));
    }
    const std::size_t consumed = std::size_t{frames} * 2;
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

}  // namespace pulse_engine
