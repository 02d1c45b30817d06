// The packet queue between the engine's main loop and the capture client, and the Win32 events
// that wake the capture client.
#include "packet_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace pulse_engine {
namespace {

std::vector<std::int16_t> samplesOf(std::uint32_t frames, std::int16_t value) {
    return std::vector<std::int16_t>(frames * std::size_t{2}, value);
}

const Packet* holdNext(PacketQueue& queue) {
    bool alreadyHeld = false;
    return queue.hold(alreadyHeld);
}

TEST(PacketQueue, HandsPacketsOutInOrderEachValidUntilReleased) {
    PacketQueue queue(8);
    queue.push(samplesOf(480, 1), 480, false);
    queue.push(samplesOf(240, 0), 240, true);
    EXPECT_EQ(queue.nextPacketFrames(), 480u);

    const Packet* first = holdNext(queue);
    ASSERT_NE(first, nullptr);
    queue.push(samplesOf(480, 3), 480, false);  // the producer goes on meanwhile
    EXPECT_EQ(first->samples, samplesOf(480, 1));
    EXPECT_EQ(first->position, 0u);
    bool alreadyHeld = false;
    EXPECT_EQ(queue.hold(alreadyHeld), nullptr);
    EXPECT_TRUE(alreadyHeld);
    EXPECT_FALSE(queue.releaseHeld(100)) << "not the frame count handed out";
    EXPECT_TRUE(queue.releaseHeld(480));

    const Packet* second = holdNext(queue);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->silent);
    EXPECT_EQ(second->position, 480u);
    EXPECT_EQ(second->samples, samplesOf(240, 0)) << "silent packets carry zeros";
    EXPECT_TRUE(queue.releaseHeld(0)) << "0: not consumed, handed out again";
    EXPECT_EQ(queue.nextPacketFrames(), 240u);
}

TEST(PacketQueue, DropsTheOldestPacketWhenFull) {
    PacketQueue queue(2);
    for (std::int16_t value = 1; value <= 3; ++value) queue.push(samplesOf(4, value), 4, false);
    const Packet* oldest = holdNext(queue);
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->samples.front(), 2);
}

TEST(PacketQueue, SetsTheRegisteredEventForEachPacket) {
    PacketQueue queue(4);
    HANDLE handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    queue.setEvent(findEvent(handle));
    std::thread producer([&queue] { queue.push(samplesOf(4, 1), 4, false); });
    EXPECT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
    producer.join();
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    // Closed by its holder, the event stays alive for the queue that still sets it.
    EXPECT_TRUE(CloseHandle(handle));
    queue.push(samplesOf(4, 2), 4, false);
}

TEST(PacketQueue, ReportsTheEndOnlyAfterTheLastQueuedPacket) {
    PacketQueue queue(4);
    queue.push(samplesOf(4, 1), 4, false);
    queue.invalidate();
    queue.push(samplesOf(4, 2), 4, false);  // ignored
    EXPECT_EQ(queue.nextPacketFrames(), 4u);
    ASSERT_NE(holdNext(queue), nullptr);
    EXPECT_TRUE(queue.releaseHeld(4));
    EXPECT_EQ(queue.nextPacketFrames(), std::nullopt);
}

TEST(Win32Events, FollowAutoAndManualResetSemantics) {
    struct Case {
        BOOL manualReset;
        BOOL initiallySet;
        DWORD secondWait;
    };
    const Case cases[] = {
        {FALSE, FALSE, WAIT_TIMEOUT},  // taken by the first wait
        {TRUE, FALSE, WAIT_OBJECT_0},  // stays set
        {FALSE, TRUE, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        HANDLE event = CreateEventA(nullptr, c.manualReset, c.initiallySet, nullptr);
        ASSERT_NE(event, nullptr);
        if (!c.initiallySet) {
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
            EXPECT_TRUE(SetEvent(event));
        }
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 10), c.secondWait) << "manual " << c.manualReset;
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(Win32Events, RefuseAClosedHandle) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(event));
}

}  // namespace
}  // namespace pulse_engine
