// Captured packets on their way from the engine's main loop to the capture client: handed out
// in order, each valid until it is released.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "win32_events.h"

namespace pulse_backend {

struct Packet {
    std::vector<std::uint8_t> bytes;  // in the capture's format; zeros for a silent packet
    std::uint32_t frames = 0;
    bool silent = false;
    bool afterLoss = false;         // packets before it were dropped
    std::uint64_t captureTime = 0;  // of its first frame: monotonic clock, 100 ns units
};

class PacketQueue {
public:
    explicit PacketQueue(std::size_t capacity) : capacity_(capacity) {}

    // Producer side (the main loop). The oldest packet is dropped when the queue is full: the
    // consumer that falls behind loses old audio, never new.
    void push(Packet packet);
    void push(std::vector<Packet> packets);  // in order
    void setEvent(EventRef event);
    // The server is gone: nothing more will come. The consumer is woken to find out.
    void invalidate();

    // Consumer side (the capture client).
    std::optional<std::uint32_t> nextPacketFrames();  // nothing once invalidated and empty
    enum class Hold { kHeld, kEmpty, kAlreadyHeld, kInvalidated };
    // The next packet, kept until releaseHeld; held points at it when the answer is kHeld.
    Hold hold(const Packet*& held);
    // Gives the held packet up (consumed) or puts it back at the front (not consumed).
    bool releaseHeld(std::uint32_t frames);

private:
    void enqueue(Packet packet);
    void wake();

    std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<Packet> queue_;
    std::optional<Packet> held_;
    EventRef event_;
    bool invalidated_ = false;
};

}  // namespace pulse_backend
