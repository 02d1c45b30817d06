// The mixer of the real Linux engine: alignment of inputs, saturation, stalls and silence.
#include "stream_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace pulse_engine {
namespace {

using std::chrono::milliseconds;

// Stereo frames with the same value on both channels.
std::vector<std::int16_t> frames(std::size_t count, std::int16_t value) {
    return std::vector<std::int16_t>(count * 2, value);
}

std::vector<std::int16_t> joined(const std::vector<MixedPacket>& packets) {
    std::vector<std::int16_t> all;
    for (const MixedPacket& packet : packets) {
        EXPECT_EQ(packet.samples.size(), packet.frames * std::size_t{2});
        all.insert(all.end(), packet.samples.begin(), packet.samples.end());
    }
    return all;
}

class StreamMixerTest : public ::testing::Test {
protected:
    void append(std::uint32_t id, const std::vector<std::int16_t>& samples) {
        mixer.append(id, samples.data(), static_cast<std::uint32_t>(samples.size() / 2), now);
    }

    StreamMixer mixer;
    MixClock::time_point now = MixClock::now();
};

TEST_F(StreamMixerTest, HandsOneInputOnAtOnceInPacketsOfAtMost480Frames) {
    mixer.addInput(1);
    std::vector<std::int16_t> ramp(1000 * 2);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
    append(1, ramp);
    const std::vector<MixedPacket> packets = mixer.takeMixed(now);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].frames, 480u);
    EXPECT_EQ(packets[1].frames, 480u);
    EXPECT_EQ(packets[2].frames, 40u);
    EXPECT_EQ(joined(packets), ramp);
    EXPECT_TRUE(mixer.takeMixed(now).empty());
}

TEST_F(StreamMixerTest, MixesTwoInputsOnlyAsFarAsBothHaveDelivered) {
    mixer.addInput(1);
    mixer.addInput(2);
    append(1, frames(480, 100));
    append(2, frames(200, 10));
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(200, 110));
    append(2, frames(280, 20));
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(280, 120));
}

TEST_F(StreamMixerTest, SumsWideAndClampsOnceToSixteenBits) {
    struct Case {
        std::vector<std::int16_t> inputs;
        std::int16_t expected;
    };
    const Case cases[] = {
        {{30000, 10000}, 32767},
        {{-30000, -10000}, -32768},
        {{32767, -32768}, -1},
        {{20000, 20000, -20000}, 20000},  // no clamp on the way
    };
    for (const Case& c : cases) {
        StreamMixer mix;
        for (std::uint32_t id = 0; id < c.inputs.size(); ++id) {
            mix.addInput(id);
            const std::vector<std::int16_t> samples = frames(4, c.inputs[id]);
            mix.append(id, samples.data(), 4, now);
        }
        EXPECT_EQ(joined(mix.takeMixed(now)), frames(4, c.expected)) << "first " << c.inputs[0];
    }
}

TEST_F(StreamMixerTest, AnInputThatStallsStopsHoldingTheOthersBack) {
    mixer.addInput(1);
    mixer.addInput(2);
    append(2, frames(10, 5));
    append(1, frames(10, 1));
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(10, 6));
    now += StreamMixer::kStallTime / 2;
    append(1, frames(480, 1));
    EXPECT_TRUE(mixer.takeMixed(now).empty()) << "input 2 may still deliver";
    now += StreamMixer::kStallTime;
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(480, 1));
}

TEST_F(StreamMixerTest, FlushesWhatAStalledInputLeftOnceNoInputDelivers) {
    mixer.addInput(1);
    mixer.addInput(2);
    append(1, frames(300, 1));
    append(2, frames(100, 2));
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(100, 3));
    now += StreamMixer::kStallTime;
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(200, 1));
}

TEST_F(StreamMixerTest, DropsWhatARemovedInputHadPending) {
    mixer.addInput(1);
    mixer.addInput(2);
    append(1, frames(100, 1));
    append(2, frames(50, 2));
    mixer.removeInput(1);
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(50, 2));
    EXPECT_FALSE(mixer.hasInput(1));
}

TEST_F(StreamMixerTest, AClosedOrPausedInputHoldsNoOneBackAndItsDataIsStillMixed) {
    for (const bool close : {true, false}) {
        StreamMixer mix;
        mix.addInput(1);
        mix.addInput(2);
        mix.append(1, frames(100, 1).data(), 100, now);
        mix.append(2, frames(300, 2).data(), 300, now);
        if (close) {
            mix.closeInput(2);
        } else {
            mix.pause(2);
        }
        // Input 1 still holds back what goes past its own data, input 2 no longer.
        EXPECT_EQ(joined(mix.takeMixed(now)), frames(100, 3)) << close;
        mix.pause(1);
        EXPECT_EQ(joined(mix.takeMixed(now)), frames(200, 2)) << close;
        EXPECT_EQ(mix.hasInput(2), !close) << "a closed input goes once drained";
    }
}

TEST_F(StreamMixerTest, TurnsAHoleIntoSilenceAndIgnoresUnknownInputs) {
    mixer.addInput(1);
    mixer.append(1, nullptr, 20, now);
    mixer.append(7, frames(20, 9).data(), 20, now);
    EXPECT_EQ(joined(mixer.takeMixed(now)), frames(20, 0));
}

TEST_F(StreamMixerTest, KeepsTheNewestAudioOfAnInputThatRunsAhead) {
    mixer.addInput(1);
    mixer.addInput(2);
    append(1, frames(StreamMixer::kMaxPendingFrames, 1));
    append(1, frames(100, 3));
    append(2, frames(StreamMixer::kMaxPendingFrames, 0));
    const std::vector<std::int16_t> mixed = joined(mixer.takeMixed(now));
    ASSERT_EQ(mixed.size(), StreamMixer::kMaxPendingFrames * std::size_t{2});
    EXPECT_EQ(mixed.front(), 1);
    EXPECT_EQ(mixed.back(), 3);
}

}  // namespace
}  // namespace pulse_engine
