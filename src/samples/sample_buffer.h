// The bounded buffer between the capture worker and JavaScript: the newest two seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrin {

constexpr std::size_t kSamplesPerFrame = 2;
constexpr std::size_t kMaxBufferedSamples = 192000;  // 96000 frames, 2 s, 384000 bytes

// Appends frameCount frames (zeros when silent, the bytes at data otherwise), then drops the
// oldest samples beyond kMaxBufferedSamples.
void appendPacket(const std::uint8_t* data, std::uint32_t frameCount, bool silent);
// Empties the buffer; its storage stays for the next appends.
void clearSamples();
// Hands the whole content over, storage and all; empty when there is nothing.
std::vector<std::int16_t> takeAllSamples();

}  // namespace vrin
