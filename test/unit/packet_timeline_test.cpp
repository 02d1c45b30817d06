// Where packets land in a capture's timeline, and what the buffer tells of frames it dropped.
#include "../../src/samples/packet_timeline.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../src/samples/sample_buffer.h"

namespace {

using vrin::CounterTime;
using vrin::kCounterTicksPerMs;
using vrin::PacketTimeline;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPacket = 480;  // 10 ms
constexpr CounterTime kStart = 1000000 * kCounterTicksPerMs;

CounterTime at(double ms) {
    return kStart + static_cast<CounterTime>(ms * kCounterTicksPerMs);
}

TEST(PacketTimeline, PlacesPacketsByTheirTimes) {
    struct Case {
        const char* what;
        double secondAtMs;  // the second packet's time; the first is at the start
        bool timestampError;
        std::uint64_t silence;
        std::uint64_t late;
    };
    const std::vector<Case> cases = {
        {"back to back", 10, false, 0, 0},
        {"jitter below 3 ms is no gap", 12, false, 0, 0},
        {"a 50 ms jump is 50 ms of silence", 60, false, 2400, 0},
        {"an untrusted time follows the packet before", 5000, true, 0, 0},
        {"a time in the past is appended, and counted", 2, false, 0, 1},
        {"a time far ahead of now is not believed", 60000, false, 0, 0},
    };
    for (const Case& c : cases) {
        PacketTimeline timeline(kRate);
        timeline.begin(kStart);
        EXPECT_EQ(timeline.place(at(0), kPacket, false, at(20)), 0u) << c.what;
        EXPECT_EQ(timeline.place(at(c.secondAtMs), kPacket, c.timestampError, at(100)), c.silence)
            << c.what;
        EXPECT_EQ(timeline.latePackets(), c.late) << c.what;
        EXPECT_EQ(timeline.framesPlaced(), 2 * kPacket + c.silence) << c.what;
    }
}

TEST(PacketTimeline, TheOriginIsTheStartOrAnEarlierFirstPacket) {
    PacketTimeline early(kRate);
    early.begin(kStart);
    early.place(at(-30), kPacket, false, at(1));
    EXPECT_EQ(early.origin(), at(-30));

    // An engine that gives no times answers 0: the start is the origin.
    PacketTimeline none(kRate);
    none.begin(kStart);
    none.place(0, kPacket, false, at(1));
    EXPECT_EQ(none.origin(), kStart);
}

TEST(PacketTimeline, FillsIdleTimeUpToALittleBeforeNow) {
    PacketTimeline timeline(kRate);
    timeline.begin(kStart);
    EXPECT_EQ(timeline.fillIdle(at(100)), 0u) << "within the lag nothing is filled";
    EXPECT_EQ(timeline.fillIdle(at(1150)), 48000u) << "one second, up to now less 150 ms";
    EXPECT_EQ(timeline.fillIdle(at(1150), 0), 7200u) << "at the end, up to now";
    EXPECT_EQ(timeline.origin(), kStart);
}

TEST(PacketTimeline, SilenceNotHandedOutGivesWayToABacklog) {
    PacketTimeline timeline(kRate);
    timeline.begin(kStart);
    timeline.place(at(0), kPacket, false, at(10));
    const std::uint64_t silence = timeline.fillIdle(at(510));  // 10 ms .. 360 ms
    EXPECT_EQ(silence, 350u * 48);
    const std::uint64_t overlap = timeline.framesAfter(at(10), at(510));
    EXPECT_EQ(overlap, silence);
    timeline.retract(overlap);
    EXPECT_EQ(timeline.place(at(10), kPacket, false, at(510)), 0u);
    EXPECT_EQ(timeline.latePackets(), 0u);
}

TEST(SampleBufferClass, TellsHowManyFramesWereDroppedAndFromWhere) {
    vrin::SampleBuffer buffer;
    buffer.configure(4, 100);
    const std::vector<std::uint8_t> frames(4 * 60, 7);
    buffer.append(frames.data(), 60, false);
    EXPECT_EQ(buffer.takeFrames().bytes.size(), 240u);  // frames 0..59 handed out
    buffer.append(frames.data(), 60, false);            // 60..119
    buffer.append(frames.data(), 60, false);            // 120..179: 60..79 dropped
    buffer.append(nullptr, 1000, true);                 // a stretch longer than the cap
    const vrin::TakenFrames taken = buffer.takeFrames();
    EXPECT_EQ(taken.bytes.size(), 400u);
    EXPECT_EQ(taken.firstDroppedFrame, 60u);
    // 20 beyond the cap, then the silence's first 900, then the 100 frames it pushed out.
    EXPECT_EQ(taken.droppedFrames, 20u + 900u + 100u);
    EXPECT_EQ(buffer.takeFrames().droppedFrames, 0u);
}

}  // namespace
