// The capture core under concurrent callers, without Node: start, stop, generation stops and
// hand-overs racing each other, the capture worker and the engine. Built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/module_samples.h"
#include "capture/capture_control.h"
#include "capture/capture_state.h"
#include "samples/sample_buffer.h"
#include "sim_control.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCallers = 4;

void expectNothingHeld() {
    const sim::Live live = sim::live();
    EXPECT_EQ(live.events, 0);
    EXPECT_EQ(live.audioClients, 0);
    EXPECT_EQ(live.captureClients, 0);
    EXPECT_EQ(live.operations, 0);
    EXPECT_EQ(live.threads, 0);
}

// Two streams never overlap: every Start of a client is followed by its Stop before the next
// Start, and every worker is joined before the next one is created.
void expectOneCaptureAtATime() {
    int started = 0;
    int workers = 0;
    for (const sim::JournalEntry& entry : sim::journal()) {
        if (entry.op == "IAudioClient::Start") {
            ASSERT_EQ(++started, 1) << "two streams started";
        } else if (entry.op == "IAudioClient::Stop") {
            started = 0;
        } else if (entry.op == "thread:create") {
            ASSERT_EQ(++workers, 1) << "two workers alive";
        } else if (entry.op == "thread:join") {
            workers = 0;
        }
    }
}

class CaptureRace : public ::testing::Test {
protected:
    void SetUp() override {
        vrin::endCapture();
        sim::reset();
    }
    void TearDown() override {
        vrin::endCapture();
        sim::reset();  // joins the engine's completion threads, so their references are gone
        expectNothingHeld();
    }
};

void useClock(double periodMs) {
    sim::ConfigChange change;
    change.clock = sim::Clock{periodMs, 440};
    sim::configure(change);
}

// Each caller picks one of the operations at random, as independent JavaScript threads would.
void callAtRandom(unsigned seed, int calls) {
    std::mt19937 random(seed);
    for (int i = 0; i < calls; ++i) {
        vrin::CaptureGeneration generation = 0;
        switch (random() % 5) {
            case 0:
            case 1: vrin::beginCapture(1234, generation); break;
            case 2: vrin::takeAllSamples(); break;
            case 3: vrin::endCapture(); break;
            case 4: vrin::endCaptureOf(random() % 8); break;
        }
    }
}

TEST_F(CaptureRace, StartStopAndReadFromManyThreadsKeepOneCapture) {
    useClock(1);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        const std::vector<std::uint8_t> bytes(4 * 480, 0x11);
        while (feeding.load()) {
            // Refused while no capture is live.
            sim::pushPackets({sim::Packet{bytes, 480, false}, sim::Packet{{}, 480, true}});
            std::this_thread::sleep_for(200us);  // bounded: the queue must not outgrow memory
        }
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) callers.emplace_back(callAtRandom, 17u + i, 2000);
    for (std::thread& caller : callers) caller.join();
    feeding.store(false);
    feeder.join();
    vrin::endCapture();
    expectOneCaptureAtATime();
}

// Packets of a counting pattern pushed while another thread takes at random moments: every
// sample arrives once, in order.
TEST_F(CaptureRace, HandOversWhileTheWorkerAppendsKeepOrder) {
    vrin::CaptureGeneration generation = 0;
    ASSERT_EQ(vrin::beginCapture(1, generation), vrin::StartFailure::kNone);
    std::atomic<std::size_t> pushed{0};
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        std::mt19937 random(3);
        std::uint16_t next = 0;
        for (int packet = 0; packet < 2000; ++packet) {
            const std::uint32_t frames = 1 + random() % 40;
            std::vector<std::uint8_t> bytes(frames * 4);
            for (std::size_t at = 0; at < bytes.size(); at += 2, ++next) {
                std::memcpy(&bytes[at], &next, 2);
            }
            sim::pushPackets({sim::Packet{std::move(bytes), frames, false}});
            pushed += frames * 2;
            if (random() % 4 == 0) std::this_thread::sleep_for(50us);
        }
        feeding.store(false);
    });
    std::vector<std::int16_t> received;
    auto readOnce = [&] {
        const std::vector<std::int16_t> taken = vrin::takeAllSamples();
        received.insert(received.end(), taken.begin(), taken.end());
    };
    std::mt19937 random(4);
    while (feeding.load()) {
        readOnce();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
    feeder.join();
    while (!sim::drained()) std::this_thread::sleep_for(1ms);
    readOnce();
    ASSERT_EQ(received.size(), pushed.load());
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(static_cast<std::uint16_t>(received[i]), static_cast<std::uint16_t>(i))
            << "sample " << i;
    }
    vrin::endCapture();
}

// Stops that land at any moment of the worker's drain, with the clock running fast.
TEST_F(CaptureRace, StopsAtRandomMomentsOfAFastStream) {
    useClock(1);
    std::mt19937 random(9);
    for (int cycle = 0; cycle < 60; ++cycle) {
        vrin::CaptureGeneration generation = 0;
        ASSERT_EQ(vrin::beginCapture(7, generation), vrin::StartFailure::kNone);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        std::thread reader([] { vrin::takeAllSamples(); });
        vrin::endCaptureOf(generation);
        reader.join();
        EXPECT_EQ(sim::live().threads, 0);
    }
    expectOneCaptureAtATime();
}

// A stop for another generation leaves the capture alone, even while racing the right one.
TEST_F(CaptureRace, GenerationStopsOnlyEndTheirOwnCapture) {
    for (int cycle = 0; cycle < 50; ++cycle) {
        vrin::CaptureGeneration generation = 0;
        ASSERT_EQ(vrin::beginCapture(7, generation), vrin::StartFailure::kNone);
        std::thread stale([generation] { vrin::endCaptureOf(generation - 1); });
        stale.join();
        ASSERT_TRUE(vrin::captureState.capturing());
        std::thread own([generation] { vrin::endCaptureOf(generation); });
        std::thread other([generation] { vrin::endCaptureOf(generation + 1); });
        own.join();
        other.join();
        ASSERT_FALSE(vrin::captureState.capturing());
    }
}

// A completion that comes after the 3000 ms wait gave up, while the next capture is starting
// and running: the late client is released on the engine thread, the new capture is untouched.
TEST_F(CaptureRace, LateCompletionRacesTheNextCapture) {
    sim::ConfigChange late;
    late.activation = sim::Activation::kLate;
    late.lateMs = 3020;
    sim::configure(late);
    const auto begun = std::chrono::steady_clock::now();
    vrin::CaptureGeneration generation = 0;
    ASSERT_EQ(vrin::beginCapture(5, generation), vrin::StartFailure::kActivateResult);
    sim::ConfigChange complete;
    complete.activation = sim::Activation::kComplete;
    sim::configure(complete);
    useClock(1);
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(vrin::beginCapture(6, generation), vrin::StartFailure::kNone);
        std::this_thread::sleep_for(5ms);
        vrin::takeAllSamples();
        vrin::endCapture();
    }
    std::this_thread::sleep_until(begun + 3500ms);
    EXPECT_EQ(sim::live().audioClients, 0) << "the late client was kept";
    expectOneCaptureAtATime();
}

}  // namespace
