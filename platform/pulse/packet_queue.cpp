#include "packet_queue.h"

#include <chrono>

namespace pulse_engine {

namespace {

std::uint64_t monotonicHundredNs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
}

}  // namespace

void PacketQueue::push(std::vector<std::int16_t> samples, std::uint32_t frames, bool silent) {
    EventRef event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (invalidated_) return;
        if (queue_.size() >= capacity_) queue_.pop_front();
        queue_.push_back(
            Packet{std::move(samples), frames, silent, framesQueued_, monotonicHundredNs()});
        framesQueued_ += frames;
        event = event_;
    }
    if (event) event->set();
}

void PacketQueue::setEvent(EventRef event) {
    std::lock_guard<std::mutex> lock(mutex_);
    event_ = std::move(event);
}

void PacketQueue::invalidate() {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidated_ = true;
}

std::optional<std::uint32_t> PacketQueue::nextPacketFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty()) return queue_.front().frames;
    if (invalidated_) return std::nullopt;
    return 0;
}

const Packet* PacketQueue::hold(bool& alreadyHeld) {
    std::lock_guard<std::mutex> lock(mutex_);
    alreadyHeld = held_.has_value();
    if (alreadyHeld || queue_.empty()) return nullptr;
    held_ = std::move(queue_.front());
    queue_.pop_front();
    // The packet's storage stays where it is until releaseHeld, whatever the producer does.
    return &*held_;
}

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

}  // namespace pulse_engine
