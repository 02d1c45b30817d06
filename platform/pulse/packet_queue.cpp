/*
 * Passes packets from a producer to a consumer that holds one at a time. Each push goes through
 * enqueue under the mutex and then signals the event; hold moves the front packet out of the
 * deque, and releaseHeld must settle it before the next hold can succeed. Invalidation refuses new
 * packets, while those already queued can still be taken.
 */
#include "packet_queue.h"

namespace pulse_backend {

void PacketQueue::enqueue(Packet packet) {
    if (queue_.size() >= capacity_) {
        queue_.pop_front();
        // The one handed out next follows the gap.
        (queue_.empty() ? packet : queue_.front()).afterLoss = true;
    }
    queue_.push_back(std::move(packet));
}

void PacketQueue::push(Packet packet) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_) return;
        enqueue(std::move(packet));
    }
    wake();
}

// One wake-up for them all: each costs the consumer's thread a round of its own.
void PacketQueue::push(std::vector<Packet> packets) {
    if (packets.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_) return;
        for (Packet& packet : packets) enqueue(std::move(packet));
    }
    wake();
}

// Locks the mutex itself, and std::mutex is not recursive, so callers leave their locked block
// first. The event is set outside the lock, so that the woken thread does not run into a mutex
// still held here.
void PacketQueue::wake() {
    EventRef event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        event = event_;
    }
    if (event) event->set();
}

void PacketQueue::setEvent(EventRef event) {
    std::lock_guard<std::mutex> lock(mutex_);
    event_ = std::move(event);
}

void PacketQueue::invalidate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        invalidated_ = true;
    }
    wake();
}

std::optional<std::uint32_t> PacketQueue::nextPacketFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty()) return queue_.front().frames;
    if (invalidated_) return std::nullopt;
    return 0;
}

PacketQueue::Hold PacketQueue::hold(const Packet*& held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held = nullptr;
    if (held_) return Hold::kAlreadyHeld;
    if (queue_.empty()) return invalidated_ ? Hold::kInvalidated : Hold::kEmpty;
    held_ = std::move(queue_.front());
    queue_.pop_front();
    // The packet's storage stays where it is until releaseHeld, whatever the producer does.
    held = &*held_;
    return Hold::kHeld;
}

// With a packet of 480 frames held, 480 consumes it, 0 puts it back at the front, and 200 returns
// false and leaves it held.
bool PacketQueue::releaseHeld(std::uint32_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_) return frames == 0;
    if (frames == 0) {
        queue_.push_front(std::move(*held_));
    } else if (frames != held_->frames) {
        return false;
    }
    held_.reset();
    return true;
}

}  // namespace pulse_backend
