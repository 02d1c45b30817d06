// Mixes the monitor streams of several sink inputs into one stream of packets. Pure logic,
// driven by the main loop: data goes in as the server delivers it, packets come out as soon as
// every input that is delivering has covered them, so inputs of one sink stay aligned.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace pulse_engine {

using MixClock = std::chrono::steady_clock;

struct MixedPacket {
    std::vector<std::int16_t> samples;  // interleaved stereo
    std::uint32_t frames = 0;
};

class StreamMixer {
public:
    // An input that delivered nothing for this long no longer holds the others back.
    static constexpr MixClock::duration kStallTime = std::chrono::milliseconds(30);
    // Silence is only made up once no input delivered for this long: data that is merely late
    // (a busy server) then follows on without a gap.
    static constexpr MixClock::duration kSilenceAfter = std::chrono::milliseconds(100);
    // Beyond this much unmixed audio an input drops its oldest (it runs on another clock).
    static constexpr std::uint32_t kMaxPendingFrames = 9600;  // 200 ms
    static constexpr std::uint32_t kMaxPacketFrames = 480;

    void addInput(std::uint32_t id);
    // Drops the input and whatever it had not yet handed over.
    void removeInput(std::uint32_t id);
    bool hasInput(std::uint32_t id) const { return inputs_.count(id) != 0; }
    bool empty() const { return inputs_.empty(); }

    // samples == nullptr appends silence (a hole in the stream).
    void append(std::uint32_t id, const std::int16_t* samples, std::uint32_t frames,
                MixClock::time_point now);

    // Everything that can be mixed now, in packets of at most kMaxPacketFrames.
    std::vector<MixedPacket> takeMixed(MixClock::time_point now);

    // True when no input delivered for kSilenceAfter and nothing is pending: time for a silent
    // packet.
    bool idle(MixClock::time_point now) const;

private:
    struct Input {
        std::vector<std::int16_t> pending;  // interleaved stereo, oldest first
        MixClock::time_point lastData;
        bool delivered = false;

        std::uint32_t frames() const { return static_cast<std::uint32_t>(pending.size() / 2); }
        bool deliveredWithin(MixClock::time_point now, MixClock::duration span) const {
            return delivered && now - lastData < span;
        }
        bool delivering(MixClock::time_point now) const { return deliveredWithin(now, kStallTime); }
    };

    std::uint32_t mixableFrames(MixClock::time_point now) const;
    std::vector<std::int16_t> mixAndConsume(std::uint32_t frames);

    std::map<std::uint32_t, Input> inputs_;
};

}  // namespace pulse_engine
