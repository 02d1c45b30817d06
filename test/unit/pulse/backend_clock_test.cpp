// The backend's clock facts: frames and time agree both ways, and a packet's stamp is what the
// performance counter reads.
#include "backend_clock.h"

#include <gtest/gtest.h>

#include "win32_layer.h"

namespace pulse_backend {
namespace {

TEST(BackendClock, FramesAndTimeAgreeAtEveryRate) {
    for (const std::uint32_t rate : {8000u, 44100u, 48000u, 192000u}) {
        EXPECT_EQ(framesPerPacket(rate) * kPacketsPerSecond, rate);
        for (const std::uint64_t frames :
             {std::uint64_t{1}, std::uint64_t{rate}, std::uint64_t{rate} * 3600 * 6 + 7}) {
            // A frame's duration rounds down, so the frames in it are the count or one fewer.
            const std::uint64_t back = framesIn(durationOfFrames(frames, rate), rate);
            EXPECT_LE(frames - back, 1u) << rate << " Hz, " << frames;
        }
        EXPECT_EQ(signedFramesIn(-std::chrono::seconds(1), rate), -std::int64_t{rate});
        EXPECT_EQ(framesIn(-std::chrono::seconds(1), rate), 0u);
    }
}

TEST(BackendClock, APacketsStampIsThePerformanceCountersReading) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    EXPECT_EQ(frequency.QuadPart, kCounterTicksPerSecond);
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    QueryPerformanceCounter(&before);
    const std::uint64_t stamp = counterTicksOf(MixClock::now());
    QueryPerformanceCounter(&after);
    EXPECT_LE(static_cast<std::uint64_t>(before.QuadPart), stamp);
    EXPECT_GE(static_cast<std::uint64_t>(after.QuadPart), stamp);
}

}  // namespace
}  // namespace pulse_backend
