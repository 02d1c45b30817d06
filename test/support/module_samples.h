// The four functions' own sample buffer (captureState's), filled and read as the unit tests,
// the race harness, the fuzzer and the benchmarks need it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "../../src/capture/capture_state.h"

namespace vrin {

inline void appendPacket(const std::uint8_t* data, std::uint32_t frameCount, bool silent) {
    captureState.samples().append(data, frameCount, silent);
}

inline void clearSamples() {
    captureState.samples().clear();
}

inline std::vector<std::int16_t> takeAllSamples() {
    const std::vector<std::uint8_t> bytes = captureState.samples().takeAll();
    std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

}  // namespace vrin
