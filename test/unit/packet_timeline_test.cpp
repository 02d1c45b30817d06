// Where packets land in a capture's timeline, and what the buffer tells of frames it dropped and
// of the silence between them.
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

TEST(PacketTimeline, MakesNothingWhileNoPacketComesAndTheTimeUpToTheEndAtTheEnd) {
    PacketTimeline timeline(kRate);
    timeline.begin(kStart);
    EXPECT_FALSE(timeline.origin()) << "no packet, no end: no origin yet";
    EXPECT_EQ(timeline.fillUntil(at(1150)), 1150u * 48) << "at the end, up to then";
    EXPECT_EQ(timeline.origin(), kStart);
    // A stalled engine's backlog, when it comes, lands where it belongs: nothing stood in for it.
    PacketTimeline stalled(kRate);
    stalled.begin(kStart);
    stalled.place(at(0), kPacket, false, at(10));
    for (int packet = 1; packet <= 500; ++packet) {
        EXPECT_EQ(stalled.place(at(packet * 10.0), kPacket, false, at(5010)), 0u) << packet;
    }
    EXPECT_EQ(stalled.latePackets(), 0u);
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
    // 20 beyond the cap, then the 100 frames the stretch pushed out, then its first 900.
    EXPECT_EQ(taken.droppedFrames, 20u + 100u + 900u);
    EXPECT_EQ(buffer.takeFrames().droppedFrames, 0u);
}

// Gaps of silence cost nothing and push nothing out; bytes beyond the cap take the gaps that lay
// between them along.
TEST(SampleBufferClass, KeepsGapsOfSilenceAsTheirLengthBetweenTheFrames) {
    vrin::SampleBuffer buffer;
    buffer.configure(4, 100);
    const std::vector<std::uint8_t> frames(4 * 60, 7);
    buffer.append(frames.data(), 60, false);
    buffer.appendGap(1000000);  // far beyond the cap
    buffer.appendGap(5);        // joins the gap before
    buffer.append(frames.data(), 30, false);
    EXPECT_EQ(buffer.bufferedFrames(), 60u + 1000005u + 30u);
    EXPECT_TRUE(buffer.wouldOverflow(11));
    EXPECT_FALSE(buffer.wouldOverflow(10));
    vrin::TakenFrames taken = buffer.takeFrames();
    EXPECT_EQ(taken.droppedFrames, 0u);
    ASSERT_EQ(taken.gaps.size(), 1u);
    EXPECT_EQ(taken.gaps[0].atByte, 240u);
    EXPECT_EQ(taken.gaps[0].frames, 1000005u);
    EXPECT_EQ(taken.bytes.size(), 360u);

    buffer.append(frames.data(), 60, false);  // timeline frames 1000095..
    buffer.appendGap(10);
    buffer.append(frames.data(), 60, false);  // 20 over the cap: the oldest 20 frames go
    taken = buffer.takeFrames();
    EXPECT_EQ(taken.droppedFrames, 20u);
    EXPECT_EQ(taken.firstDroppedFrame, 1000095u);
    ASSERT_EQ(taken.gaps.size(), 1u);
    EXPECT_EQ(taken.gaps[0].atByte, 160u);
    buffer.appendGap(3);
    buffer.append(frames.data(), 60, false);
    buffer.append(frames.data(), 60, false);  // the gap and the oldest 20 frames go
    taken = buffer.takeFrames();
    EXPECT_EQ(taken.droppedFrames, 3u + 20u);
    EXPECT_TRUE(taken.gaps.empty());
}

}  // namespace
