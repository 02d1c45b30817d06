// What the core benchmarks share: a capture on the simulator, a plain event as the physical
// floor of a wake-up, and readings of time, CPU and memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim_control.h"

namespace bench {

using SteadyClock = std::chrono::steady_clock;

double nanosecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to);

// The engine's event without its bookkeeping: a flag, a mutex and a condition variable.
class PlainEvent {
public:
    void set();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// One capture on the simulator with the journal off, from construction to destruction.
class SimCapture {
public:
    explicit SimCapture(std::optional<sim::Clock> clock = std::nullopt);
    ~SimCapture();
    SimCapture(const SimCapture&) = delete;
    SimCapture& operator=(const SimCapture&) = delete;
};

// Clears the engine and turns the journal off; the state every benchmark starts from.
void resetQuietEngine();
// Starts a capture on the simulator; throws when the start fails.
void startSimCapture();
// Returns once the capture thread is back in its wait with nothing queued.
void waitUntilDrained();
// Busy-waits for the given time: keeps the waiting thread asleep without a sleep of our own.
void spinFor(std::chrono::nanoseconds duration);

// A packet of the given frames: a tone, not zeros, so that no copy can be skipped.
std::vector<std::uint8_t> tonePacket(std::uint32_t frames);

double percentile(std::vector<double> values, double fraction);

// Resident memory of this process, in bytes.
std::int64_t residentBytes();
// CPU time a thread of this process has used so far.
std::chrono::nanoseconds threadCpuTime(std::thread::native_handle_type thread);

}  // namespace bench
