// The packet queue between the engine's main loop and the capture client, and the Win32 events
// that wake the capture client.
#include "packet_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pulse_backend {
namespace {

// Four bytes a frame: packetOf(4, 1) carries 16 bytes, each 1.
std::vector<std::uint8_t> bytesOf(std::uint32_t frames, std::uint8_t value) {
    return std::vector<std::uint8_t>(frames * std::size_t{4}, value);
}

// The fourth field, the loss mark, starts false, so a packet that later shows it set got it from
// the queue. The capture time follows from the value: value 1 gives 1000.
Packet packetOf(std::uint32_t frames, std::uint8_t value, bool silent = false) {
    return Packet{bytesOf(frames, value), frames, silent, false, 1000u * value};
}

// ASSERT_ macros need a function that returns void, so a failed hold is only recorded here. The
// null start value lets callers stop before they use the pointer.
const Packet* holdNext(PacketQueue& queue) {
    const Packet* held = nullptr;
    EXPECT_EQ(queue.hold(held), PacketQueue::Hold::kHeld);
    return held;
}

TEST(PacketQueue, HandsPacketsOutInOrderEachValidUntilReleased) {
    PacketQueue queue(8);
    queue.push(packetOf(480, 1));
    queue.push(packetOf(240, 0, true));
    EXPECT_EQ(queue.nextPacketFrames(), 480u);

    const Packet* first = holdNext(queue);
    ASSERT_NE(first, nullptr);
    // With room for 8 nothing is dropped here, so the checks below are about the held packet
    // alone: its bytes and time must survive a push.
    queue.push(packetOf(480, 3));  // the producer goes on meanwhile
    EXPECT_EQ(first->bytes, bytesOf(480, 1));
    EXPECT_EQ(first->captureTime, 1000u);
    const Packet* again = nullptr;
    EXPECT_EQ(queue.hold(again), PacketQueue::Hold::kAlreadyHeld);
    // A refused release leaves the packet held, which is why the right count still succeeds on the
    // next line.
    EXPECT_FALSE(queue.releaseHeld(100)) << "not the frame count handed out";
    EXPECT_TRUE(queue.releaseHeld(480));

    const Packet* second = holdNext(queue);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->silent);
    EXPECT_FALSE(second->afterLoss);
    // A release of 0 succeeds but leaves the packet at the front: the next size is still its 240,
    // not the 480 of the packet pushed after it.
    EXPECT_TRUE(queue.releaseHeld(0)) << "0: not consumed, handed out again";
    EXPECT_EQ(queue.nextPacketFrames(), 240u);
}

TEST(PacketQueue, DropsTheOldestPacketWhenFullAndMarksTheOneAfterTheGap) {
    // Both overloads of push, one packet at a time and a whole vector, must drop and mark alike.
    for (const bool together : {false, true}) {
        PacketQueue queue(2);
        std::vector<Packet> packets;
        for (std::uint8_t value = 1; value <= 3; ++value) packets.push_back(packetOf(4, value));
        if (together) {
            queue.push(std::move(packets));
        } else {
            for (Packet& packet : packets) queue.push(std::move(packet));
        }
        const Packet* oldest = holdNext(queue);
        ASSERT_NE(oldest, nullptr);
        // Room for 2 and three pushed: 1 is dropped, 2 and 3 stay. The mark is on 2, the first
        // after the gap; 3 follows 2 directly and has none.
        EXPECT_EQ(oldest->bytes.front(), 2) << together;
        EXPECT_TRUE(oldest->afterLoss);
        EXPECT_TRUE(queue.releaseHeld(4));
        EXPECT_FALSE(holdNext(queue)->afterLoss);
        // An empty queue that is still live answers 0; only an invalidated one, once drained,
        // answers nullopt.
        EXPECT_EQ(queue.nextPacketFrames(), 0u) << "nothing more";
    }
}

TEST(PacketQueue, SetsTheRegisteredEventForEachPacket) {
    PacketQueue queue(4);
    // Auto-reset and initially not set: a wait that succeeds also takes the signal, which the
    // second wait below relies on.
    HANDLE handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    queue.setEvent(findEvent(handle));
    std::thread producer([&queue] { queue.push(packetOf(4, 1)); });
    // The limit of 5 s turns a signal that never comes into a failure instead of a hang.
    EXPECT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
    producer.join();
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    // Closed by its holder, the event stays alive for the queue that still sets it.
    EXPECT_TRUE(CloseHandle(handle));
    // Nothing is checked after this push: the test is that it can still set the event once the
    // handle is closed.
    queue.push(packetOf(4, 2));
}

// A consumer waiting for the next packet is woken, and finds the end after what was queued.
TEST(PacketQueue, ReportsTheEndOnlyAfterTheLastQueuedPacket) {
    PacketQueue queue(4);
    HANDLE handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    queue.setEvent(findEvent(handle));
    queue.push(packetOf(4, 1));
    // Takes the push's signal, so the next wait can only succeed on one set by invalidate.
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
    queue.invalidate();
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
    queue.push(packetOf(4, 2));  // ignored
    EXPECT_EQ(queue.nextPacketFrames(), 4u);
    ASSERT_NE(holdNext(queue), nullptr);
    EXPECT_TRUE(queue.releaseHeld(4));
    EXPECT_EQ(queue.nextPacketFrames(), std::nullopt);
    const Packet* held = nullptr;
    EXPECT_EQ(queue.hold(held), PacketQueue::Hold::kInvalidated);
    EXPECT_TRUE(CloseHandle(handle));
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
        // Cannot hang: the event is set by now, either from its creation or by the SetEvent above.
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 10), c.secondWait) << "manual " << c.manualReset;
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(Win32Events, RefuseAClosedHandle) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    // WAIT_FAILED, not WAIT_TIMEOUT, tells a refused handle from an event that is merely not set.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(event));
}

}  // namespace
}  // namespace pulse_backend
