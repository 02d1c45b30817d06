#include "sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "../capture/capture_state.h"

namespace vrin {

void SampleBuffer::configure(std::size_t bytesPerFrame, std::size_t maxFrames) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytesPerFrame_ = bytesPerFrame;
    maxBytes_ = maxFrames * bytesPerFrame;
    bytes_.clear();
    headFrame_ = 0;
    droppedFrames_ = 0;
}

void SampleBuffer::dropOldestBeyondCap() {
    if (bytes_.size() <= maxBytes_) return;
    const std::size_t excess = bytes_.size() - maxBytes_;
    std::memmove(bytes_.data(), bytes_.data() + excess, maxBytes_);
    bytes_.resize(maxBytes_);
    const std::uint64_t frames = excess / bytesPerFrame_;
    if (droppedFrames_ == 0) firstDroppedFrame_ = headFrame_;
    droppedFrames_ += frames;
    headFrame_ += frames;
}

void SampleBuffer::append(const std::uint8_t* data, std::uint64_t frameCount, bool silent) {
    // An empty buffer's storage may be null, and memcpy to null is undefined even for 0 bytes.
    if (frameCount == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A packet (or a stretch of silence) larger than the cap keeps only its own tail, without
    // ever holding the rest.
    const std::uint64_t maxFrames = maxBytes_ / bytesPerFrame_;
    if (frameCount > maxFrames) {
        const std::uint64_t skipped = frameCount - maxFrames;
        if (!silent) data += skipped * bytesPerFrame_;
        if (droppedFrames_ == 0) firstDroppedFrame_ = headFrame_ + bytes_.size() / bytesPerFrame_;
        droppedFrames_ += skipped;
        headFrame_ += skipped;
        frameCount = maxFrames;
    }
    const std::size_t count = static_cast<std::size_t>(frameCount) * bytesPerFrame_;
    const std::size_t oldSize = bytes_.size();
    if (silent) {
        bytes_.insert(bytes_.end(), count, 0);
    } else {
        bytes_.resize(oldSize + count);
        std::memcpy(bytes_.data() + oldSize, data, count);
    }
    dropOldestBeyondCap();
}

void SampleBuffer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
    headFrame_ = 0;
    droppedFrames_ = 0;
}

std::vector<std::uint8_t> SampleBuffer::takeAll() {
    return takeFrames().bytes;
}

TakenFrames SampleBuffer::takeFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    TakenFrames taken;
    taken.droppedFrames = std::exchange(droppedFrames_, 0);
    taken.firstDroppedFrame = firstDroppedFrame_;
    if (bytes_.empty()) return taken;
    headFrame_ += bytes_.size() / bytesPerFrame_;
    taken.bytes = std::move(bytes_);
    bytes_ = std::move(spare_);
    spare_ = {};
    return taken;
}

void SampleBuffer::recycle(std::vector<std::uint8_t>&& storage) {
    storage.clear();
    std::vector<std::uint8_t> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.capacity() >= storage.capacity()) return;
        released = std::move(spare_);
        spare_ = std::move(storage);
    }
}

std::uint64_t SampleBuffer::bufferedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size() / bytesPerFrame_;
}

std::uint64_t SampleBuffer::retractNewest(std::uint64_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t held = bytes_.size() / bytesPerFrame_;
    const std::uint64_t removed = frames < held ? frames : held;
    bytes_.resize(static_cast<std::size_t>(held - removed) * bytesPerFrame_);
    return removed;
}

std::size_t SampleBuffer::sizeBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

std::size_t SampleBuffer::capacityBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.capacity();
}

void appendPacket(const std::uint8_t* data, std::uint32_t frameCount, bool silent) {
    captureState.samples.append(data, frameCount, silent);
}

void clearSamples() {
    captureState.samples.clear();
}

std::vector<std::int16_t> takeAllSamples() {
    const std::vector<std::uint8_t> bytes = captureState.samples.takeAll();
    std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

}  // namespace vrin
