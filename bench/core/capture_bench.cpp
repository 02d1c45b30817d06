// The capture path on the simulator: a packet's way to the reader, stop and start, the capture
// thread's CPU time and the memory of a capture nobody polls. Where a floor exists it is
// measured in the same iterations, alternating with the module's figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "../../test/support/module_samples.h"
#include "capture/capture_control.h"
#include "capture/capture_state.h"
#include "options.h"
#include "samples/sample_buffer.h"
#include "support.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Before each wake-up the waiting thread gets this long to be asleep for sure.
constexpr auto kSettle = 50us;
// The reader polls no faster: each poll takes the samples lock, and a worker that meets it
// held sleeps in the kernel, which would put our own polling into the figure.
constexpr auto kTakePollGap = 500ns;
constexpr auto kPollInterval = 100ms;
constexpr std::uint32_t kFramesOf10ms = 480;
constexpr double kClockPeriodMs = 10;

void reportSpread(benchmark::State& state, const char* name, const std::vector<double>& values) {
    state.counters[std::string(name) + ".p50"] = percentile(values, 0.50);
    state.counters[std::string(name) + ".p99"] = percentile(values, 0.99);
}

void setIterationNanoseconds(benchmark::State& state, double nanoseconds) {
    state.SetIterationTime(nanoseconds * 1e-9);
}

// The floor of a wake-up: one thread sets a plain event, another wakes from it.
class PingPong {
public:
    PingPong() : responder_([this] { respond(); }) {}
    ~PingPong() {
        stopping_.store(true);
        ping_.set();
        responder_.join();
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;

    // One way only: from the set to the other thread running again.
    double oneWayNanoseconds() {
        spinFor(kSettle);
        setAt_ = SteadyClock::now();
        ping_.set();
        pong_.wait();
        return nanosecondsBetween(setAt_, wokeAt_);
    }

private:
    void respond() {
        for (;;) {
            ping_.wait();
            if (stopping_.load()) return;
            wokeAt_ = SteadyClock::now();
            pong_.set();
        }
    }

    PlainEvent ping_;
    PlainEvent pong_;
    std::atomic<bool> stopping_{false};
    SteadyClock::time_point setAt_;
    SteadyClock::time_point wokeAt_;  // written before pong_ is set, read after it is taken
    std::thread responder_;
};

SteadyClock::time_point waitUntilTakeable() {
    for (;;) {
        if (!vrin::takeAllSamples().empty()) return SteadyClock::now();
        spinFor(kTakePollGap);
    }
}

double packetToReadNanoseconds(const std::vector<std::uint8_t>& bytes) {
    std::vector<sim::Packet> packets(1);
    packets[0].bytes = bytes;
    packets[0].frames = kFramesOf10ms;
    waitUntilDrained();
    spinFor(kSettle);
    sim::pushPackets(std::move(packets));
    const SteadyClock::time_point takenAt = waitUntilTakeable();
    return nanosecondsBetween(sim::lastSamplesEventSet(), takenAt);
}

void packetToRead(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = tonePacket(kFramesOf10ms);
    SimCapture capture;
    PingPong pingPong;
    std::vector<double> module;
    std::vector<double> floor;
    for (auto _ : state) {
        module.push_back(packetToReadNanoseconds(bytes));
        floor.push_back(pingPong.oneWayNanoseconds());
        setIterationNanoseconds(state, module.back());
    }
    reportSpread(state, "module", module);
    reportSpread(state, "floor", floor);
}

double stopWhileWaitingNanoseconds() {
    startSimCapture();
    waitUntilDrained();
    spinFor(kSettle);
    const auto before = SteadyClock::now();
    vrin::endCapture();
    const auto after = SteadyClock::now();
    resetQuietEngine();  // the engine keeps finished completion threads until a reset
    return nanosecondsBetween(before, after);
}

// The floor of a stop: wake a waiting thread through an event and join it.
double wakeAndJoinNanoseconds() {
    PlainEvent event;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting.store(true);
        event.wait();
    });
    while (!waiting.load()) std::this_thread::yield();
    spinFor(kSettle);
    const auto before = SteadyClock::now();
    event.set();
    waiter.join();
    return nanosecondsBetween(before, SteadyClock::now());
}

void stopWhileWaiting(benchmark::State& state) {
    resetQuietEngine();
    std::vector<double> module;
    std::vector<double> floor;
    for (auto _ : state) {
        module.push_back(stopWhileWaitingNanoseconds());
        floor.push_back(wakeAndJoinNanoseconds());
        setIterationNanoseconds(state, module.back());
    }
    reportSpread(state, "module", module);
    reportSpread(state, "floor", floor);
}

void start(benchmark::State& state) {
    resetQuietEngine();
    std::vector<double> module;
    for (auto _ : state) {
        const auto before = SteadyClock::now();
        startSimCapture();
        module.push_back(nanosecondsBetween(before, SteadyClock::now()));
        setIterationNanoseconds(state, module.back());
        waitUntilDrained();
        vrin::endCapture();
        resetQuietEngine();
    }
    reportSpread(state, "module", module);
}

sim::Clock tenMillisecondClock() {
    sim::Clock clock;
    clock.periodMs = kClockPeriodMs;
    return clock;
}

double percentOfCore(std::chrono::nanoseconds cpu, SteadyClock::time_point since) {
    return 100.0 * static_cast<double>(cpu.count()) / nanosecondsBetween(since, SteadyClock::now());
}

// What a thread costs that only wakes on an event every 10 ms, as the capture thread does; runs
// beside the capture, as a reference for what the machine charges for the wake-ups alone.
class TenMillisecondWaker {
public:
    TenMillisecondWaker() : waiter_([this] { waitForTicks(); }), ticker_([this] { tick(); }) {}
    ~TenMillisecondWaker() {
        stopping_.store(true);
        ticker_.join();
        event_.set();
        waiter_.join();
    }
    TenMillisecondWaker(const TenMillisecondWaker&) = delete;
    TenMillisecondWaker& operator=(const TenMillisecondWaker&) = delete;

    std::chrono::nanoseconds waiterCpuTime() { return threadCpuTime(waiter_.native_handle()); }

private:
    void waitForTicks() {
        while (!stopping_.load()) event_.wait();
    }
    void tick() {
        auto next = SteadyClock::now();
        while (!stopping_.load()) {
            next += std::chrono::milliseconds(static_cast<int>(kClockPeriodMs));
            std::this_thread::sleep_until(next);
            event_.set();
        }
    }

    PlainEvent event_;
    std::atomic<bool> stopping_{false};
    std::thread waiter_;
    std::thread ticker_;
};

// JavaScript's part is played by a poller that takes everything every 100 ms.
void captureThreadCpu(benchmark::State& state, double seconds) {
    for (auto _ : state) {
        SimCapture capture(tenMillisecondClock());
        TenMillisecondWaker reference;
        const auto thread = vrin::captureState.threadHandle();
        const auto captureBefore = threadCpuTime(thread);
        const auto referenceBefore = reference.waiterCpuTime();
        const auto since = SteadyClock::now();
        while (SteadyClock::now() < since + std::chrono::duration<double>(seconds)) {
            std::this_thread::sleep_for(kPollInterval);
            benchmark::DoNotOptimize(vrin::takeAllSamples());
        }
        state.counters["module.percentOfCore"] =
            percentOfCore(threadCpuTime(thread) - captureBefore, since);
        state.counters["reference.percentOfCore"] =
            percentOfCore(reference.waiterCpuTime() - referenceBefore, since);
    }
}

std::size_t bufferStorageBytes() {
    return vrin::captureState.samples().capacityBytes();
}

// One short capture like the measured one first, so that what any first capture costs (code
// paged in, thread stacks, the simulator's clock thread and its allocator arena) stays out.
void warmUpCapture() {
    SimCapture capture(tenMillisecondClock());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<sim::Packet> packets(1);
    packets[0].bytes = tonePacket(kFramesOf10ms);
    packets[0].frames = kFramesOf10ms;
    sim::pushPackets(std::move(packets));
    waitUntilDrained();
}

void memoryNoPoll(benchmark::State& state, double seconds) {
    for (auto _ : state) {
        warmUpCapture();
        const std::int64_t before = residentBytes();
        SimCapture capture(tenMillisecondClock());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        state.counters["module.residentGrowth"] = static_cast<double>(residentBytes() - before);
        state.counters["floor.bound"] = static_cast<double>(bufferStorageBytes());
        state.counters["buffered"] =
            static_cast<double>(vrin::takeAllSamples().size() * sizeof(std::int16_t));
    }
}

}  // namespace

void registerCaptureBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("latency.packetToRead", packetToRead)
        ->UseManualTime()
        ->Iterations(options.latencySamples)
        ->Repetitions(1);
    benchmark::RegisterBenchmark("stop.whileWaiting", stopWhileWaiting)
        ->UseManualTime()
        ->Iterations(options.startStopSamples)
        ->Repetitions(1);
    benchmark::RegisterBenchmark("start", start)
        ->UseManualTime()
        ->Iterations(options.startStopSamples)
        ->Repetitions(1);
    benchmark::RegisterBenchmark("cpu.capture", captureThreadCpu, options.cpuSeconds)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memory.noPoll", memoryNoPoll, options.memorySeconds)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
