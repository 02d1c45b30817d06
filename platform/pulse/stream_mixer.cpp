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

std::vector<MixedPacket> splitIntoPackets(const std::vector<std::int16_t>& samples,
                                          std::uint32_t maxFrames) {
    std::vector<MixedPacket> packets;
    const std::size_t totalFrames = samples.size() / 2;
    for (std::size_t first = 0; first < totalFrames; first += maxFrames) {
        const auto frames =
            static_cast<std::uint32_t>(std::min<std::size_t>(maxFrames, totalFrames - first));
        MixedPacket packet;
        packet.frames = frames;
        packet.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(first * 2),
                              samples.begin() + static_cast<std::ptrdiff_t>((first + frames) * 2));
        packets.push_back(std::move(packet));
    }
    return packets;
}

// Summed wide, clamped once at the end: three loud inputs that cancel out stay exact.
void accumulate(std::vector<std::int32_t>& sum, const std::int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) sum[i] += samples[i];
}

}  // namespace

void StreamMixer::addInput(std::uint32_t id) {
    inputs_.try_emplace(id);
}

void StreamMixer::removeInput(std::uint32_t id) {
    inputs_.erase(id);
}

void StreamMixer::append(std::uint32_t id, const std::int16_t* samples, std::uint32_t frames,
                         MixClock::time_point now) {
    auto found = inputs_.find(id);
    if (found == inputs_.end() || frames == 0) return;
    Input& input = found->second;
    const std::size_t count = static_cast<std::size_t>(frames) * 2;
    if (samples == nullptr) {
        input.pending.insert(input.pending.end(), count, 0);
    } else {
        input.pending.insert(input.pending.end(), samples, samples + count);
    }
    if (input.frames() > kMaxPendingFrames) {
        const std::size_t excess = (input.frames() - kMaxPendingFrames) * std::size_t{2};
        input.pending.erase(input.pending.begin(),
                            input.pending.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    input.lastData = now;
    input.delivered = true;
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

std::vector<std::int16_t> StreamMixer::mixAndConsume(std::uint32_t frames) {
    std::vector<std::int32_t> sum(static_cast<std::size_t>(frames) * 2, 0);
    for (auto& [id, input] : inputs_) {
        const std::size_t count = std::min(sum.size(), input.pending.size());
        accumulate(sum, input.pending.data(), count);
        input.pending.erase(input.pending.begin(),
                            input.pending.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::vector<std::int16_t> mixed(sum.size());
    std::transform(sum.begin(), sum.end(), mixed.begin(), clampToSample);
    return mixed;
}

std::vector<MixedPacket> StreamMixer::takeMixed(MixClock::time_point now) {
    const std::uint32_t frames = mixableFrames(now);
    if (frames == 0) return {};
    return splitIntoPackets(mixAndConsume(frames), kMaxPacketFrames);
}

bool StreamMixer::idle(MixClock::time_point now) const {
    return std::none_of(inputs_.begin(), inputs_.end(), [now](const auto& entry) {
        return entry.second.deliveredWithin(now, kSilenceAfter) || !entry.second.pending.empty();
    });
}

}  // namespace pulse_engine
