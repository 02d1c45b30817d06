// Captured packets on their way from the engine's main loop to the capture client: handed out
// in order, each valid until it is released.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "win32_events.h"

namespace pulse_engine {

constexpr std::uint32_t kFramesPerPacket = 480;  // 10 ms at 48 kHz
constexpr std::uint32_t kSamplesPerFrame = 2;

struct Packet {
    std::vector<std::int16_t> samples;  // frames x 2; zeros for a silent packet
    std::uint32_t frames = 0;
    bool silent = false;
    std::uint64_t position = 0;     // frames handed out before this one
    std::uint64_t captureTime = 0;  // monotonic clock, 100 ns units
};

class PacketQueue {
public:
    explicit PacketQueue(std::size_t capacity) : capacity_(capacity) {}

    // Producer side (the main loop). The oldest packet is dropped when the queue is full: the
    // consumer that falls behind loses old audio, never new.
    void push(std::vector<std::int16_t> samples, std::uint32_t frames, bool silent);
    void setEvent(EventRef event);
    // The server is gone: nothing more will come.
    void invalidate();

    // Consumer side (the capture client).
    std::optional<std::uint32_t> nextPacketFrames();  // nothing once invalidated and empty
    // The next packet, kept until releaseHeld; null when none is queued or one is held already.
    const Packet* hold(bool& alreadyHeld);
    // Gives the held packet up (consumed) or puts it back at the front (not consumed).
    bool releaseHeld(std::uint32_t frames);

private:
    std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<Packet> queue_;
    std::optional<Packet> held_;
    EventRef event_;
    std::uint64_t framesQueued_ = 0;
    bool invalidated_ = false;
};

}  // namespace pulse_engine
