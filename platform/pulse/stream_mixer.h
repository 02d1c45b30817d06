// Mixes the monitor streams of several sink inputs into one stream of packets. Pure logic,
// driven by the main loop: data goes in as the server delivers it, packets come out as soon as
// every input that is delivering has covered them, so inputs of one sink stay aligned. Monitors
// deliver 32-bit float, in the capture's rate and channels, so that a sum needs no clamp until
// the capture's own format is made of it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "backend_clock.h"

namespace pulse_backend {

struct MixedPacket {
    std::vector<float> samples;  // interleaved; zeros for a silent packet
    std::uint32_t frames = 0;
    bool silent = false;
    MixClock::time_point time;  // of its first frame, set by the timeline
};

class StreamMixer {
public:
    // An input that delivered nothing for this long no longer holds the others back.
    static constexpr MixClock::duration kStallTime = std::chrono::milliseconds(30);
    // Beyond this much unmixed audio an input drops its oldest (it runs on another clock). A
    // server that catches up after a stall hands over that much at once.
    static constexpr std::uint32_t kMaxPendingSeconds = 2;

    StreamMixer(std::uint32_t channels, std::uint32_t packetFrames, std::uint32_t rate,
                MixClock::duration stallTime = kStallTime);

    void addInput(std::uint32_t id);
    // Drops the input and whatever it had not yet handed over.
    void removeInput(std::uint32_t id);
    // The input delivers no more: what it holds is still mixed, then it is dropped.
    void closeInput(std::uint32_t id);
    // The input holds the others back no longer, until its next data (paused, or its monitor
    // reconnects).
    void pause(std::uint32_t id);
    // Its first data is on its way: it holds the others back as if it had just delivered.
    void expect(std::uint32_t id, MixClock::time_point now);
    bool hasInput(std::uint32_t id) const { return inputs_.count(id) != 0; }
    bool empty() const { return inputs_.empty(); }
    // What id holds that is not yet mixed, in frames.
    std::uint32_t pendingFrames(std::uint32_t id) const;
    bool anyPending() const;
    // Whether some input delivers now, and so holds the mix back to what it has covered.
    bool anyDelivering(MixClock::time_point now) const;

    // Silence before the input's next data, which is placed after it.
    void pad(std::uint32_t id, std::uint32_t frames);
    // samples == nullptr appends silence (a hole in the stream).
    void append(std::uint32_t id, const float* samples, std::uint32_t frames,
                MixClock::time_point now);

    // Everything that can be mixed now, in packets of at most packetFrames.
    std::vector<MixedPacket> takeMixed(MixClock::time_point now);

    std::uint32_t channels() const { return channels_; }
    std::uint32_t packetFrames() const { return packetFrames_; }
    std::uint32_t maxPendingFrames() const { return maxPendingFrames_; }
    MixClock::duration stallTime() const { return stallTime_; }

private:
    struct Input {
        std::vector<float> pending;  // interleaved, oldest first
        MixClock::time_point lastData;
        bool live = false;  // delivered, and neither paused nor closed since
        bool closed = false;

        bool delivering(MixClock::time_point now, MixClock::duration stallTime) const {
            return live && now - lastData < stallTime;
        }
    };

    std::uint32_t framesOf(const Input& input) const {
        return static_cast<std::uint32_t>(input.pending.size() / channels_);
    }
    std::uint32_t mixableFrames(MixClock::time_point now) const;
    std::vector<MixedPacket> mixAndConsume(std::uint32_t frames);
    void dropDrainedClosedInputs();

    std::uint32_t channels_;
    std::uint32_t packetFrames_;
    std::uint32_t maxPendingFrames_;
    MixClock::duration stallTime_;
    std::map<std::uint32_t, Input> inputs_;
};

}  // namespace pulse_backend
