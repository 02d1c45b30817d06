#include "sample_buffer.h"

#include <cstring>
#include <mutex>

#include "../capture/capture_state.h"

namespace vrin {

namespace {

void dropOldestBeyondCap(std::vector<std::int16_t>& samples) {
    if (samples.size() <= kMaxBufferedSamples) return;
    const std::size_t excess = samples.size() - kMaxBufferedSamples;
    std::memmove(samples.data(), samples.data() + excess,
                 kMaxBufferedSamples * sizeof(std::int16_t));
    samples.resize(kMaxBufferedSamples);
}

}  // namespace

void appendPacket(const std::uint8_t* data, std::uint32_t frameCount, bool silent) {
    const std::size_t count = static_cast<std::size_t>(frameCount) * kSamplesPerFrame;
    // An empty buffer's storage may be null, and memcpy to null is undefined even for 0 bytes.
    if (count == 0) return;
    std::lock_guard<std::mutex> lock(captureState.samplesMutex);
    std::vector<std::int16_t>& samples = captureState.samples;
    if (silent) {
        samples.insert(samples.end(), count, 0);
    } else {
        // The engine's bytes may not be aligned for int16_t: copy them as bytes.
        const std::size_t oldSize = samples.size();
        samples.resize(oldSize + count);
        std::memcpy(samples.data() + oldSize, data, count * sizeof(std::int16_t));
    }
    dropOldestBeyondCap(samples);
}

void clearSamples() {
    std::lock_guard<std::mutex> lock(captureState.samplesMutex);
    captureState.samples.clear();
}

std::vector<std::int16_t> takeAllSamples() {
    std::lock_guard<std::mutex> lock(captureState.samplesMutex);
    if (captureState.samples.empty()) return {};
    return std::move(captureState.samples);
}

}  // namespace vrin
