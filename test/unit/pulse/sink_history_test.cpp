// A new stream's head, taken from what its sink's monitor heard before the stream's own monitor
// was linked: found only where it is certain.
#include "sink_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pulse_backend {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 48000;

// Stereo frames of a stream that starts at frame 1: no two stretches alike.
std::vector<float> streamFrames(std::uint32_t from, std::uint32_t count, std::uint32_t period = 0) {
    std::vector<float> samples;
    for (std::uint32_t f = from; f < from + count; ++f) {
        const std::uint32_t n = period != 0 ? f % period + 1 : f + 1;
        samples.push_back(static_cast<float>(n) / 100000.0f);
        samples.push_back(-static_cast<float>(n) / 100000.0f);
    }
    return samples;
}

std::vector<float> quiet(std::uint32_t frames) {
    return std::vector<float>(frames * 2, 0.0f);
}

class SinkHistoryTest : public ::testing::Test {
protected:
    // The sink's monitor delivers in pieces of 10 ms, each as it is played.
    void hear(const std::vector<float>& samples) {
        for (std::size_t at = 0; at < samples.size(); at += 960) {
            const std::size_t end = std::min(samples.size(), at + 960);
            const auto frames = static_cast<std::uint32_t>((end - at) / 2);
            now += std::chrono::microseconds(std::uint64_t{frames} * 1000000 / kRate);
            history.append(samples.data() + at, frames, now);
        }
    }
    // The new monitor's first frames, placed by its clock where the stream played them.
    std::optional<SinkHistory::Head> headBefore(std::uint32_t firstFrame,
                                                std::uint32_t period = 0) const {
        const std::vector<float> first = streamFrames(firstFrame, 480, period);
        return history.headBefore(first.data(), 480,
                                  streamStart + durationOfFrames(firstFrame, kRate));
    }

    MixClock::time_point now = MixClock::now();
    MixClock::time_point streamStart = now;
    SinkHistory history{2, kRate, kRate / 4};
};

TEST_F(SinkHistoryTest, TheFramesBeforeTheNewMonitorsFirstAreTheHeadFromTheSilenceOn) {
    hear(quiet(4800));
    streamStart = now;
    hear(streamFrames(0, 1200));
    const std::optional<SinkHistory::Head> head = headBefore(600);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->frames, 600u);
    EXPECT_EQ(head->samples, streamFrames(0, 600));
    EXPECT_LT(std::chrono::abs(head->start - streamStart), std::chrono::microseconds(50));
}

// A steady tone of 1200-frame periods, heard for three of them: the clock, 5 ms off, tells
// which period the new monitor began in.
TEST_F(SinkHistoryTest, ASoundThatRepeatsHasItsHeadWhereTheNewMonitorsClockPlacesIt) {
    hear(quiet(4800));
    streamStart = now;
    hear(streamFrames(0, 3600, 1200));
    streamStart += milliseconds(5);
    const std::optional<SinkHistory::Head> head = headBefore(600, 1200);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->frames, 600u);
    EXPECT_EQ(head->samples, streamFrames(0, 600, 1200));
}

TEST_F(SinkHistoryTest, ASinkThatWakesWithTheStreamHasItsHeadFromItsFirstFrame) {
    hear(quiet(480));
    now += milliseconds(500);  // it slept
    streamStart = now;
    hear(streamFrames(0, 1200));
    const std::optional<SinkHistory::Head> head = headBefore(512);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->samples, streamFrames(0, 512));
    EXPECT_LT(std::chrono::abs(head->start - streamStart), std::chrono::microseconds(50));
}

TEST_F(SinkHistoryTest, NoHeadWhereItIsNotCertain) {
    struct Case {
        const char* what;
        std::vector<std::vector<float>> heard;
        std::uint32_t firstFrame;
        bool clearBefore = false;
        std::uint32_t period = 0;
    };
    const std::vector<Case> cases = {
        {"the new monitor's first frames are not there yet",
         {quiet(4800), streamFrames(0, 500)},
         600},
        {"the sink played something else just before",
         {streamFrames(50000, 9600), streamFrames(0, 1200)},
         600},
        {"a sound that repeats more often than the clock can tell",
         {quiet(4800), streamFrames(0, 2400, 400)},
         600,
         false,
         400},
        {"longer than a head can be", {quiet(4800), streamFrames(0, 9600)}, 6000},
        {"after a pause, the history begins inside a sound", {streamFrames(0, 1200)}, 600, true},
    };
    for (const Case& c : cases) {
        history = SinkHistory{2, kRate, kRate / 4};
        if (c.clearBefore) history.clear();
        hear(c.heard.front());
        streamStart = now;
        for (std::size_t k = 1; k < c.heard.size(); ++k) hear(c.heard[k]);
        EXPECT_FALSE(headBefore(c.firstFrame, c.period)) << c.what;
    }
    // First frames that are silence match anywhere.
    history = SinkHistory{2, kRate, kRate / 4};
    hear(quiet(4800));
    const std::vector<float> silent = quiet(480);
    EXPECT_FALSE(history.headBefore(silent.data(), 480, now));
}

}  // namespace
}  // namespace pulse_backend
