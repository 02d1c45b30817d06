// The bounded buffer between a capture worker and JavaScript: the newest frames up to a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vrin {

constexpr std::size_t kSamplesPerFrame = 2;
constexpr std::size_t kMaxBufferedSamples = 192000;  // 96000 frames, 2 s, 384000 bytes
constexpr std::uint32_t kBufferedSeconds = 2;

// Silence between frames, kept as its length: it costs no memory however long it is.
struct SilenceGap {
    std::size_t atByte;  // where in the bytes it lies
    std::uint64_t frames;
};

// Frames dropped because the reader fell behind: how many, and the first one's index in the
// capture's timeline.
struct DroppedFrames {
    std::uint64_t frames = 0;
    std::uint64_t first = 0;
};

// What a reader takes: the frames in hand with the gaps of silence between them, and before them
// the frames dropped since the last take because the reader fell behind (their place is kept as
// silence by whoever reads).
struct TakenFrames {
    std::vector<std::uint8_t> bytes;
    std::vector<SilenceGap> gaps;  // in order
    std::uint64_t droppedFrames = 0;
    std::uint64_t firstDroppedFrame = 0;  // index in the capture's timeline
};

class SampleBuffer {
public:
    SampleBuffer() = default;
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // Only while no worker appends: the frame size and how many frames are kept.
    void configure(std::size_t bytesPerFrame, std::size_t maxFrames);

    // Appends frameCount frames (zeros when silent, the bytes at data otherwise), then drops the
    // oldest frames beyond the cap; answers how many it dropped. Throws std::bad_alloc without
    // changing anything.
    std::uint64_t append(const std::uint8_t* data, std::uint64_t frameCount, bool silent);
    // Silence of any length after what is held, as a gap: the cap counts bytes only.
    void appendGap(std::uint64_t frames);
    // Empties the buffer and forgets the timeline; its storage stays for the next appends.
    void clear();
    // Hands the whole content over, storage and all; empty when there is nothing.
    std::vector<std::uint8_t> takeAll();
    // The same, with the gaps and what was dropped before it.
    TakenFrames takeFrames();
    // Only what was dropped since the last take, for a reader told of it while it takes nothing.
    DroppedFrames takeDropped();
    // Storage handed out by takeFrames, given back once read: the next take swaps it in, so that
    // a steady capture allocates nothing.
    void recycle(std::vector<std::uint8_t>&& storage);
    // Frames held, those of the gaps included.
    std::uint64_t bufferedFrames() const;
    // Whether `frames` more bytes of frames would push the oldest out.
    bool wouldOverflow(std::uint64_t frames) const;

    // For benchmarks and the fuzzer: bytes held and reserved.
    std::size_t sizeBytes() const;
    std::size_t capacityBytes() const;

private:
    // Each answers how many frames it dropped.
    std::uint64_t dropOldestBeyondCap();
    std::uint64_t dropOldestBytes(std::size_t count);
    std::uint64_t dropAll();
    // Answers `frames`.
    std::uint64_t noteDropped(std::uint64_t frames);

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> spare_;
    std::vector<SilenceGap> gaps_;
    std::size_t bytesPerFrame_ = kSamplesPerFrame * sizeof(std::int16_t);
    std::size_t maxBytes_ = kMaxBufferedSamples * sizeof(std::int16_t);
    std::uint64_t headFrame_ = 0;  // timeline index of the first frame held
    std::uint64_t droppedFrames_ = 0;
    std::uint64_t firstDroppedFrame_ = 0;
};

}  // namespace vrin
