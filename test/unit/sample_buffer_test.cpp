#include "../../src/samples/sample_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "../support/module_samples.h"

namespace {

using vrin::kMaxBufferedSamples;

// Frames whose samples count up from first (mod 2^16).
std::vector<std::int16_t> counting(std::uint32_t first, std::uint32_t frames) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(first + i);
    }
    return samples;
}

void append(const std::vector<std::int16_t>& samples, bool silent = false) {
    vrin::appendPacket(reinterpret_cast<const std::uint8_t*>(samples.data()),
                       static_cast<std::uint32_t>(samples.size() / 2), silent);
}

class SampleBuffer : public ::testing::Test {
protected:
    void SetUp() override { vrin::takeAllSamples(); }
};

TEST_F(SampleBuffer, HandsOverEverythingInOrderThenNothing) {
    append(counting(0, 480));
    append(counting(960, 3));
    const auto taken = vrin::takeAllSamples();
    EXPECT_EQ(taken, counting(0, 483));
    EXPECT_TRUE(vrin::takeAllSamples().empty());
}

TEST_F(SampleBuffer, SilentPacketsAreZerosWhateverTheirBytes) {
    append(std::vector<std::int16_t>(960, 0x5A5A), true);
    EXPECT_EQ(vrin::takeAllSamples(), std::vector<std::int16_t>(960, 0));
}

TEST_F(SampleBuffer, KeepsExactlyTheCapAndDropsTheOldestBeyondIt) {
    // 200 packets of 480 frames: exactly two seconds, nothing dropped.
    for (std::uint32_t p = 0; p < 200; ++p) append(counting(p * 960, 480));
    auto taken = vrin::takeAllSamples();
    ASSERT_EQ(taken.size(), kMaxBufferedSamples);
    EXPECT_EQ(taken, counting(0, 96000));

    // One frame more drops the oldest frame.
    for (std::uint32_t p = 0; p < 200; ++p) append(counting(p * 960, 480));
    append(counting(192000, 1));
    taken = vrin::takeAllSamples();
    ASSERT_EQ(taken.size(), kMaxBufferedSamples);
    EXPECT_EQ(taken, counting(2, 96000));
}

TEST_F(SampleBuffer, OneHugePacketKeepsItsOwnTail) {
    append(counting(0, 100000));
    const auto taken = vrin::takeAllSamples();
    ASSERT_EQ(taken.size(), kMaxBufferedSamples);
    EXPECT_EQ(taken, counting(8000, 96000));
}

TEST_F(SampleBuffer, ClearKeepsTheStorageAndHandOverTakesIt) {
    append(counting(0, 4800));
    vrin::clearSamples();
    EXPECT_TRUE(vrin::takeAllSamples().empty());
    append(counting(7, 2));
    EXPECT_EQ(vrin::takeAllSamples(), counting(7, 2));
}

TEST_F(SampleBuffer, EveryHandOverHoldsWholeFrames) {
    for (std::uint32_t frames : {1u, 7u, 480u, 95999u, 96001u}) {
        append(counting(0, frames));
        EXPECT_EQ(vrin::takeAllSamples().size() % vrin::kSamplesPerFrame, 0u) << frames;
    }
}

}  // namespace
