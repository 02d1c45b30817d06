/*
 * Holds the newest frames as one run of bytes, with stretches of silence noted beside it as byte
 * offsets and lengths. One mutex guards all of this state, and the private drop helpers take no
 * lock, relying on append to hold it. headFrame_ moves forward whenever frames are dropped or
 * taken, which lets a loss be reported by its place in the timeline. Storage passes from append to
 * a reader through takeFrames and can return through recycle.
 */
#include "sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vrin {

// bytesPerFrame must not be zero, since the other methods divide by it. The cap is a whole number
// of frames, so cutting down to it never splits one.
void SampleBuffer::configure(std::size_t bytesPerFrame, std::size_t maxFrames) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytesPerFrame_ = bytesPerFrame;
    maxBytes_ = maxFrames * bytesPerFrame;
    bytes_.clear();
    gaps_.clear();
    headFrame_ = 0;
    droppedFrames_ = 0;
}

std::uint64_t SampleBuffer::noteDropped(std::uint64_t frames) {
    if (frames == 0) return 0;
    // Until a take resets the count, only drops move headFrame_, so one start and one length
    // describe the whole loss.
    if (droppedFrames_ == 0) firstDroppedFrame_ = headFrame_;
    droppedFrames_ += frames;
    headFrame_ += frames;
    return frames;
}

// The oldest `count` bytes go, and with them the gaps that lay between them.
std::uint64_t SampleBuffer::dropOldestBytes(std::size_t count) {
    std::uint64_t frames = count / bytesPerFrame_;
    std::size_t kept = 0;
    for (const SilenceGap& gap : gaps_) {
        // A gap exactly at the cut stays and becomes the new head. Dropping 8 bytes of 4-byte
        // frames with gaps at bytes 4 (10 frames) and 8 (5 frames) loses 2 + 10 = 12 frames, and
        // the second gap moves to byte 0.
        if (gap.atByte < count) {
            frames += gap.frames;
        } else {
            gaps_[kept++] = {gap.atByte - count, gap.frames};
        }
    }
    gaps_.resize(kept);
    std::memmove(bytes_.data(), bytes_.data() + count, bytes_.size() - count);
    bytes_.resize(bytes_.size() - count);
    return noteDropped(frames);
}

std::uint64_t SampleBuffer::dropAll() {
    std::uint64_t frames = bytes_.size() / bytesPerFrame_;
    for (const SilenceGap& gap : gaps_) frames += gap.frames;
    bytes_.clear();
    gaps_.clear();
    return noteDropped(frames);
}

std::uint64_t SampleBuffer::dropOldestBeyondCap() {
    if (bytes_.size() <= maxBytes_) return 0;
    return dropOldestBytes(bytes_.size() - maxBytes_);
}

std::uint64_t SampleBuffer::append(const std::uint8_t* data, std::uint64_t frameCount,
                                   bool silent) {
    // An empty buffer's storage may be null, and memcpy to null is undefined even for 0 bytes.
    if (frameCount == 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t dropped = 0;
    // A packet (or a stretch of silence) larger than the cap keeps only its own tail, without
    // ever holding the rest.
    const std::uint64_t maxFrames = maxBytes_ / bytesPerFrame_;
    if (frameCount > maxFrames) {
        // Everything held is older than what is kept of the packet.
        dropped += dropAll();
        // With a cap of 96000 frames, a packet of 100000 skips its first 4000. They count as
        // dropped, so headFrame_ lands on the first frame kept.
        const std::uint64_t skipped = frameCount - maxFrames;
        if (!silent) data += skipped * bytesPerFrame_;
        dropped += noteDropped(skipped);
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
    // Old and new bytes are briefly held together, at most twice the cap, before the oldest go.
    return dropped + dropOldestBeyondCap();
}

void SampleBuffer::appendGap(std::uint64_t frames) {
    if (frames == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Neighbouring gaps merge, which keeps the offsets strictly ascending.
    if (!gaps_.empty() && gaps_.back().atByte == bytes_.size()) {
        gaps_.back().frames += frames;
    } else {
        gaps_.push_back({bytes_.size(), frames});
    }
}

void SampleBuffer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
    gaps_.clear();
    headFrame_ = 0;
    droppedFrames_ = 0;
}

// Gaps and the drop count are consumed along with the bytes, so a later takeDropped does not
// report them.
std::vector<std::uint8_t> SampleBuffer::takeAll() {
    return takeFrames().bytes;
}

TakenFrames SampleBuffer::takeFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    TakenFrames taken;
    taken.droppedFrames = std::exchange(droppedFrames_, 0);
    // Meaningful only when droppedFrames is not zero; otherwise it is left from an earlier loss.
    taken.firstDroppedFrame = firstDroppedFrame_;
    for (const SilenceGap& gap : gaps_) headFrame_ += gap.frames;
    taken.gaps = std::move(gaps_);
    gaps_.clear();
    // With gaps but no bytes, the buffer keeps its own storage and leaves the spare for a later
    // take.
    if (bytes_.empty()) return taken;
    headFrame_ += bytes_.size() / bytesPerFrame_;
    taken.bytes = std::move(bytes_);
    bytes_ = std::move(spare_);
    spare_ = {};
    return taken;
}

DroppedFrames SampleBuffer::takeDropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {std::exchange(droppedFrames_, 0), firstDroppedFrame_};
}

void SampleBuffer::recycle(std::vector<std::uint8_t>&& storage) {
    storage.clear();
    // Declared outside the locked block so that the old spare is freed after the mutex is
    // released.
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
    std::uint64_t frames = bytes_.size() / bytesPerFrame_;
    for (const SilenceGap& gap : gaps_) frames += gap.frames;
    return frames;
}

bool SampleBuffer::wouldOverflow(std::uint64_t frames) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Filling the cap exactly is no overflow, and gaps do not count.
    return bytes_.size() + frames * bytesPerFrame_ > maxBytes_;
}

std::size_t SampleBuffer::sizeBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

std::size_t SampleBuffer::capacityBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.capacity();
}

}  // namespace vrin
