// The capture stream's time: the server's data while an input is heard, the clock's silence
// while none is, and what a stall, a pause, a move and a late start do to the stream's length.
#include "capture_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace pulse_backend {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kFragment = 480;  // what a monitor delivers every 10 ms

class CaptureTimelineTest : public ::testing::Test {
protected:
    // The clock runs on by ms, ticking every 10 ms as the main loop does.
    void wait(int ms) {
        for (int passed = 0; passed < ms; passed += 10) {
            now += milliseconds(std::min(10, ms - passed));
            timeline.tick(now);
            collect();
        }
    }
    // One input plays for ms: a fragment every 10 ms, each arriving as it is played.
    void play(std::uint32_t id, int ms, float value = 100) {
        for (int passed = 0; passed < ms; passed += 10) {
            now += milliseconds(10);
            deliver(id, kFragment, value);
        }
    }
    void deliver(std::uint32_t id, std::uint32_t frames, float value = 100) {
        const std::vector<float> samples(std::size_t{frames} * 2, value);
        timeline.append(id, samples.data(), frames, now, age);
        collect();
    }
    void collect() {
        for (MixedPacket& packet : timeline.takePackets()) {
            EXPECT_LE(packet.frames, timeline.framesPerPacket());
            EXPECT_EQ(packet.time, timeline.startTime() +
                                       std::chrono::nanoseconds(stream.size() * 1000000000 / 48000))
                << "a packet's time is its first frame's on the stream's count";
            ASSERT_EQ(packet.samples.size(), packet.frames * std::size_t{2});
            for (std::size_t f = 0; f < packet.frames; ++f) {
                stream.push_back(packet.silent ? 0 : packet.samples[2 * f]);
            }
        }
    }
    // Frames of the stream per ms of time since the start.
    double lengthMs() const { return static_cast<double>(stream.size()) / 48.0; }
    double elapsedMs() const {
        return std::chrono::duration<double, std::milli>(now - start).count();
    }
    std::size_t silenceBetween(std::size_t from, std::size_t to) const {
        std::size_t zeros = 0;
        for (std::size_t f = from; f < to && f < stream.size(); ++f) zeros += stream[f] == 0;
        return zeros;
    }

    MixClock::time_point start = MixClock::now();
    MixClock::time_point now = start;
    // How long before its arrival the server played what arrives.
    MixClock::duration age = MixClock::duration::zero();
    CaptureTimeline timeline{CaptureFormat{}, start};
    std::vector<float> stream;  // left channel
};

TEST_F(CaptureTimelineTest, WithNothingHeardTheClockMakesSilenceInWholePackets) {
    wait(1000);
    EXPECT_TRUE(timeline.clockDriven());
    EXPECT_NEAR(lengthMs(), elapsedMs(), 20);
    EXPECT_EQ(stream.size() % timeline.framesPerPacket(), 0u);
    EXPECT_EQ(silenceBetween(0, stream.size()), stream.size());
    // A corked input, or one whose monitor has not delivered yet, is not heard either.
    timeline.addInput(1, true, now);
    timeline.addInput(2, false, now);
    wait(500);
    EXPECT_NEAR(lengthMs(), elapsedMs(), 20);
}

// Packets of 10 ms, a second of frames per second, times on the stream's count: at any rate.
TEST(CaptureTimelineFormats, TheClockCountsInTheCapturesRate) {
    for (const CaptureFormat format :
         {CaptureFormat{16000, 1, SampleFormat::kS16}, CaptureFormat{44100, 2, SampleFormat::kF32},
          CaptureFormat{192000, 2, SampleFormat::kF32}}) {
        const MixClock::time_point start = MixClock::now();
        CaptureTimeline timeline(format, start);
        std::uint64_t frames = 0;
        for (int ms = 10; ms <= 1000; ms += 10) {
            timeline.tick(start + milliseconds(ms));
            for (const MixedPacket& packet : timeline.takePackets()) {
                EXPECT_EQ(packet.frames, pulse_backend::framesPerPacket(format));
                EXPECT_EQ(packet.samples.size(), std::size_t{packet.frames} * format.channels);
                EXPECT_EQ(packet.time, start + std::chrono::nanoseconds(frames * 1000000000 /
                                                                        format.sampleRate));
                frames += packet.frames;
            }
        }
        EXPECT_NEAR(static_cast<double>(frames), format.sampleRate, format.sampleRate / 50.0)
            << format.sampleRate;
    }
}

TEST_F(CaptureTimelineTest, APlayerAlreadyPlayingIsPrecededBySilenceForTheTimeItTookToHearIt) {
    timeline.addInput(1, false, now);
    now += milliseconds(45);  // connecting the monitor, no tick in between
    deliver(1, kFragment);
    EXPECT_FALSE(timeline.clockDriven());
    // Its first fragment was played from 35 ms on.
    EXPECT_EQ(stream.size(), 45u * 48);
    EXPECT_EQ(silenceBetween(0, stream.size()), 35u * 48);
}

// The server stops: the clock goes on, 100 ms behind, so that the stream keeps its time; the
// second it hands over at once when it goes on was played in that time, and only what lies past
// the clock's silence is kept.
TEST_F(CaptureTimelineTest, AStallIsSilenceOnTheClockAndTheDataThatCatchesUpKeepsItsTime) {
    timeline.addInput(1, false, now);
    play(1, 500);
    const std::size_t before = stream.size();
    wait(1000);
    EXPECT_NEAR(static_cast<double>(stream.size() - before) / 48, 900, 10);
    deliver(1, 48000, 7);  // it catches up at once, the newest frame played now
    EXPECT_NEAR(static_cast<double>(timeline.framesOverlapped()) / 48, 900, 10);
    play(1, 500);
    EXPECT_NEAR(lengthMs(), elapsedMs(), 10);
    // The frames after the stall are where they were played.
    const auto resumed =
        std::find(stream.begin() + static_cast<std::ptrdiff_t>(before), stream.end(), 7.0f);
    EXPECT_NEAR(static_cast<double>(resumed - stream.begin()) / 48, 500 + 900, 10);
}

// Whatever the data's age, the pause is measured between the times its ends were played.
TEST_F(CaptureTimelineTest, APauseLastsAsLongAsItLasted) {
    for (auto [pauseMs, ageMs] : {std::pair{30, 0}, {1000, 0}, {5000, 0}, {300, 8}, {300, 25}}) {
        age = milliseconds(ageMs);
        timeline = CaptureTimeline(CaptureFormat{}, now);
        stream.clear();
        start = now;
        timeline.addInput(1, false, now);
        play(1, 300);
        const std::size_t paused = stream.size();
        timeline.setCorked(1, true, now);
        wait(pauseMs);
        timeline.setCorked(1, false, now);
        now += milliseconds(10);  // the first fragment after the pause
        deliver(1, kFragment);
        play(1, 300);
        EXPECT_EQ(silenceBetween(paused, stream.size()), std::size_t(pauseMs) * 48)
            << pauseMs << " ms, age " << ageMs;
        if (ageMs == 0) {
            EXPECT_NEAR(lengthMs(), elapsedMs(), 1) << pauseMs;
        }
    }
}

TEST_F(CaptureTimelineTest, DataOfACorkedInputThatArrivesLateFollowsOnWithoutAGap) {
    timeline.addInput(1, false, now);
    play(1, 100);
    timeline.setCorked(1, true, now);
    now += milliseconds(5);
    deliver(1, kFragment);  // played before the pause took effect
    EXPECT_EQ(silenceBetween(0, stream.size()), 0u);
    EXPECT_EQ(stream.size(), 110u * 48);
}

TEST_F(CaptureTimelineTest, AMonitorThatReconnectsLosesNoTime) {
    timeline.addInput(1, false, now);
    play(1, 300);
    timeline.restartMonitor(1, now);  // the old monitor ended with the move
    wait(40);
    now += milliseconds(3);
    deliver(1, kFragment);  // the new one's first fragment
    play(1, 300);
    EXPECT_NEAR(lengthMs(), elapsedMs(), 1);
}

// After a move the new monitor's first data can be older than any before it, and so can a new
// stream's, its head before it: the clock's silence while it is awaited must not reach past
// where that data began.
TEST_F(CaptureTimelineTest, OldFirstDataThatIsAwaitedFindsNoSilencePastItsStart) {
    for (const bool moved : {true, false}) {
        timeline = CaptureTimeline(CaptureFormat{}, now);
        stream.clear();
        start = now;
        age = MixClock::duration::zero();
        timeline.addInput(1, false, now);
        if (moved) {
            play(1, 300);
            timeline.restartMonitor(1, now);
        } else {
            wait(300);
            timeline.expectOldData(1);
        }
        const std::size_t before = stream.size();
        wait(80);
        age = milliseconds(70);  // played from 300 ms on, when the wait began
        deliver(1, kFragment);
        play(1, 100);
        // It was played from 300 ms on, and is there.
        const auto first = std::find_if(stream.begin() + static_cast<std::ptrdiff_t>(before),
                                        stream.end(), [](float value) { return value != 0; });
        EXPECT_EQ(first - stream.begin(), 300 * 48) << (moved ? "moved" : "new");
        EXPECT_NEAR(lengthMs(), elapsedMs() - 70, 1) << (moved ? "moved" : "new");
    }
}

TEST_F(CaptureTimelineTest, AnInputThatGoesHandsOverWhatItHadThenTheClockTakesOver) {
    timeline.addInput(1, false, now);
    timeline.addInput(2, false, now);
    play(2, 10);
    now += milliseconds(10);
    deliver(1, kFragment, 7);
    deliver(2, kFragment / 2, 1);  // input 1 is ahead by half a fragment
    timeline.removeInput(1, now);
    collect();
    EXPECT_EQ(stream.size(), 15u * 48) << "input 2 still delivers";
    timeline.removeInput(2, now);
    collect();
    EXPECT_EQ(stream.size(), 20u * 48);
    EXPECT_EQ(stream.back(), 7);
    wait(500);
    EXPECT_NEAR(lengthMs(), elapsedMs(), 20);
}

TEST_F(CaptureTimelineTest, OneInputPlayingKeepsTheStreamGoingWhileAnotherPauses) {
    timeline.addInput(1, false, now);
    timeline.addInput(2, false, now);
    for (int i = 0; i < 20; ++i) {
        now += milliseconds(10);
        deliver(1, kFragment, 1);
        deliver(2, kFragment, 2);
    }
    timeline.setCorked(2, true, now);
    play(1, 200, 1);
    EXPECT_FALSE(timeline.clockDriven());
    EXPECT_NEAR(lengthMs(), elapsedMs(), 10);
    EXPECT_EQ(stream.back(), 1);
}

// The server hands over a few milliseconds at a time, each handed on as it comes: packets of
// what there is, each at its place on the stream's count.
TEST_F(CaptureTimelineTest, SmallPiecesTakeTheirPlacesOnTheStreamsCount) {
    timeline.addInput(1, false, now);
    for (float value = 1; value <= 20; ++value) {
        now += milliseconds(3);
        const std::vector<float> samples(std::size_t{144} * 2, value);  // 3 ms
        timeline.append(1, samples.data(), 144, now);
        std::vector<MixedPacket> packets = timeline.takePackets();
        for (MixedPacket& packet : packets) {
            EXPECT_LE(packet.frames, timeline.framesPerPacket());
            EXPECT_EQ(packet.time,
                      start + std::chrono::nanoseconds(stream.size() * 1000000000 / 48000));
            for (std::size_t f = 0; f < packet.frames; ++f) stream.push_back(packet.samples[2 * f]);
        }
    }
    ASSERT_EQ(stream.size(), 20u * 144);
    for (std::size_t f = 0; f < stream.size(); ++f) ASSERT_EQ(stream[f], 1 + f / 144) << f;
}

TEST_F(CaptureTimelineTest, SilenceAndDataAreNotJoinedIntoOnePacket) {
    timeline.addInput(1, false, start);
    timeline.tick(start + milliseconds(40));
    // Half a packet, played from 40 ms on: the clock's silence up to there comes first.
    const std::vector<float> samples(std::size_t{240} * 2, 5);
    timeline.append(1, samples.data(), 240, start + milliseconds(45));
    const std::vector<MixedPacket> packets = timeline.takePackets();
    ASSERT_GE(packets.size(), 2u);
    for (const MixedPacket& packet : packets) {
        const bool allZero = std::all_of(packet.samples.begin(), packet.samples.end(),
                                         [](float sample) { return sample == 0; });
        EXPECT_EQ(packet.silent, allZero);
    }
    EXPECT_TRUE(packets.front().silent);
    EXPECT_FALSE(packets.back().silent);
    EXPECT_EQ(packets.back().frames, 240u);
}

}  // namespace
}  // namespace pulse_backend
