// The capture stream's packets and their time. While a sink input of the tree delivers, the
// stream is the server's data: each input's frames follow on one another, and an input heard
// anew (its first data, after a pause, a move, or a stretch the clock filled) is placed where
// the server played it, beside the others. While none delivers (no input, all paused or
// stalled, a monitor reconnecting after a move), the clock makes silence, counted from when the
// last data was played, so that a pause lasts as long as it lasted and a move costs no time;
// data that comes after the clock has filled its place (a server that stalled and catches up)
// keeps only what lies past what was made. Each packet's time is that of its first frame on the
// stream's own count, start plus frames before it: the silence that stands for a gap is already
// in the count, so the times have no gap of their own to be filled again.
// Pure logic, driven by the main loop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "capture_format.h"
#include "stream_mixer.h"

namespace pulse_backend {

class CaptureTimeline {
public:
    // pieceTime: the longest its monitors wait between two deliveries while data flows.
    CaptureTimeline(const CaptureFormat& format, MixClock::time_point start,
                    MixClock::duration pieceTime = MixClock::duration::zero());

    // A sink input of the tree; it is heard from its monitor's first data while not corked.
    void addInput(std::uint32_t id, bool corked, MixClock::time_point now);
    // It is gone: what its monitor delivered is still mixed.
    void removeInput(std::uint32_t id, MixClock::time_point now);
    void setCorked(std::uint32_t id, bool corked, MixClock::time_point now);
    // Its monitor ended, or is connecting anew: not heard until its first data.
    void restartMonitor(std::uint32_t id, MixClock::time_point now);
    // Its monitor's next data may be older than any before: until it comes, the clock's silence
    // keeps back the most.
    void expectOldData(std::uint32_t id);
    // Its monitor delivered data that is held back a while (a new stream's head is looked for):
    // it holds the others back as if it had handed that on.
    void dataHeldBack(std::uint32_t id, MixClock::time_point now);
    // Data that id's monitor delivered, arrived now; samples == nullptr: a hole, as silence.
    // age: how long before now its last frame was played, as the server's timing tells.
    void append(std::uint32_t id, const float* samples, std::uint32_t frames,
                MixClock::time_point now, MixClock::duration age = MixClock::duration::zero());
    // What stalled inputs held back, and while nothing is heard the silence due by now.
    void tick(MixClock::time_point now);

    bool clockDriven() const;
    // How long after an input's last data it is taken for stalled.
    MixClock::duration stallTime() const { return mixer_.stallTime(); }
    std::uint64_t framesSoFar() const { return emitted_; }
    // When frame 0 was played: the start, or the first data's time when it was played just
    // before the start.
    MixClock::time_point startTime() const { return start_; }
    // Frames the server delivered for a stretch the clock had already filled.
    std::uint64_t framesOverlapped() const { return overlapped_; }
    std::uint32_t framesPerPacket() const { return packetFrames_; }
    // The packets made since the last call, oldest first. Consecutive pieces of the same kind
    // are joined into packets of up to framesPerPacket.
    std::vector<MixedPacket> takePackets();

private:
    // How an input's next data is placed: following on its own; once where the server played
    // it (its first data, after a pause or a move); once there, less what the others made
    // meanwhile (it stalled while they went on); or, after the clock filled a stretch past its
    // data, where it was played, until a piece lands where it follows on.
    enum class Settling { kNone, kOnce, kBehindMix, kAfterClock };
    struct Input {
        bool corked = false;
        bool heard = false;
        bool expectsOldData = false;  // its monitor's next data may be older than any before
        Settling settling = Settling::kOnce;
        std::optional<MixClock::time_point> settlingSince{};  // its first data since
        std::optional<std::int64_t> nextFrame{};              // where its next frame follows on
    };

    bool anyExpectsOldData() const;
    bool anyHeard() const;
    std::int64_t frameAt(MixClock::time_point time) const;
    std::uint64_t framesDueAt(MixClock::time_point now) const;
    struct Placement {
        std::uint32_t skip = 0;  // frames of the piece that lie in what was made
        std::uint64_t pad = 0;   // frames of silence before it
    };
    Placement placement(Input& input, std::uint32_t id, std::uint32_t frames,
                        MixClock::time_point firstPlayed, MixClock::time_point now);
    void startAt(std::int64_t frame);
    MixClock::time_point timeOfFrame(std::uint64_t frame) const;
    bool lastReadyTakes(const MixedPacket& piece) const;
    void emit(MixedPacket piece);
    void emitData(std::vector<MixedPacket> mixed);
    void emitSilence(std::uint64_t frames);
    void flush(MixClock::time_point now);

    std::uint32_t rate_;
    std::uint32_t channels_;
    std::uint32_t packetFrames_;
    std::uint32_t maxHoldBack_;  // the most the clock keeps back: 100 ms
    MixClock::time_point start_;
    StreamMixer mixer_;
    std::map<std::uint32_t, Input> inputs_;
    std::vector<MixedPacket> ready_;
    std::uint64_t emitted_ = 0;
    std::uint64_t overlapped_ = 0;
    // The clock counts from here: the frames made and the time when the last data was played.
    std::uint64_t anchorFrames_ = 0;
    MixClock::time_point anchorTime_;
    // The largest piece a monitor delivered at once, up to maxHoldBack_.
    std::uint32_t holdBack_;
    // How long before its arrival the newest data was played: the next comes as late.
    std::uint32_t ageFrames_ = 0;
};

}  // namespace pulse_backend
