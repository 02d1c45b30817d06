// The mixer of the real PulseAudio backend: alignment of inputs, sums, stalls and silence.
#include "stream_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace pulse_backend {
namespace {

using std::chrono::milliseconds;

// Stereo frames with the same value on both channels.
std::vector<float> frames(std::size_t count, float value) {
    return std::vector<float>(count * 2, value);
}

std::vector<float> joined(const std::vector<MixedPacket>& packets, std::size_t channels = 2) {
    std::vector<float> all;
    for (const MixedPacket& packet : packets) {
        EXPECT_EQ(packet.samples.size(), packet.frames * channels);
        all.insert(all.end(), packet.samples.begin(), packet.samples.end());
    }
    return all;
}

class StreamMixerTest : public ::testing::Test {
protected:
    void append(std::uint32_t id, const std::vector<float>& samples) {
        mixer.append(id, samples.data(), static_cast<std::uint32_t>(samples.size() / 2), now);
    }

    StreamMixer mixer{2, 480, 48000};
    MixClock::time_point now = MixClock::now();
};

TEST_F(StreamMixerTest, HandsOneInputOnAtOnceInPacketsOfTenMilliseconds) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t channels;
        std::vector<std::uint32_t> packets;  // of 1000 frames
    };
    const Case cases[] = {
        {48000, 2, {480, 480, 40}},
        {16000, 1, {160, 160, 160, 160, 160, 160, 40}},
        {44100, 2, {441, 441, 118}},
    };
    for (const Case& c : cases) {
        StreamMixer mix(c.channels, c.rate / 100, c.rate);
        mix.addInput(1);
        std::vector<float> ramp(std::size_t{1000} * c.channels);
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
        mix.append(1, ramp.data(), 1000, now);
        const std::vector<MixedPacket> packets = mix.takeMixed(now);
        std::vector<std::uint32_t> sizes;
        for (const MixedPacket& packet : packets) sizes.push_back(packet.frames);
        EXPECT_EQ(sizes, c.packets) << c.rate << " Hz";
        EXPECT_EQ(joined(packets, c.channels), ramp) << c.rate << " Hz";
        EXPECT_TRUE(mix.takeMixed(now).empty());
    }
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

// The clamp comes once, when the capture's format is made of the sum.
TEST_F(StreamMixerTest, SumsWithoutClampingOnTheWay) {
    struct Case {
        std::vector<float> inputs;
        float expected;
    };
    const Case cases[] = {
        {{0.75f, 0.5f}, 1.25f},
        {{0.75f, 0.75f, -0.75f}, 0.75f},
    };
    for (const Case& c : cases) {
        StreamMixer mix(2, 480, 48000);
        for (std::uint32_t id = 0; id < c.inputs.size(); ++id) {
            mix.addInput(id);
            const std::vector<float> samples = frames(4, c.inputs[id]);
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
        StreamMixer mix(2, 480, 48000);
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
    append(1, frames(mixer.maxPendingFrames(), 1));
    append(1, frames(100, 3));
    append(2, frames(mixer.maxPendingFrames(), 0));
    const std::vector<float> mixed = joined(mixer.takeMixed(now));
    ASSERT_EQ(mixed.size(), mixer.maxPendingFrames() * std::size_t{2});
    EXPECT_EQ(mixed.front(), 1);
    EXPECT_EQ(mixed.back(), 3);
}

}  // namespace
}  // namespace pulse_backend
