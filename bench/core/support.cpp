/*
 * Puts the simulated engine into a known state, runs captures on it through the module's own
 * beginCapture and endCapture, and takes the time, CPU and memory readings the benchmarks report.
 * The sim calls take no handle, so a SimCapture resets the engine first, applies the clock next
 * and starts the capture last; its destructor ends the capture before clearing the engine.
 */
#include "support.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "capture/capture_control.h"

namespace bench {

namespace {

constexpr DWORD kAnyProcessId = 4242;  // the simulator activates for any process

}  // namespace

double nanosecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::nano>(to - from).count();
}

void PlainEvent::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    // Notifying after the lock is released spares the woken thread a second block on the mutex.
    changed_.notify_all();
}

void PlainEvent::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    // Clearing the flag under the lock uses up the signal: a set that came before the wait still
    // counts, but two sets before one wait release it once.
    signalled_ = false;
}

void resetQuietEngine() {
    sim::reset();
    sim::setJournaling(false);
}

void startSimCapture() {
    vrin::CaptureGeneration generation = 0;
    if (vrin::beginCapture(kAnyProcessId, generation) != vrin::StartFailure::kNone) {
        throw std::runtime_error("the simulator refused a capture");
    }
}

SimCapture::SimCapture(std::optional<sim::Clock> clock) {
    resetQuietEngine();
    if (clock) {
        sim::ConfigChange change;
        change.clock = clock;
        sim::configure(change);
    }
    startSimCapture();
}

SimCapture::~SimCapture() {
    vrin::endCapture();
    sim::reset();
}

void waitUntilDrained() {
    while (!sim::drained()) std::this_thread::yield();
}

void spinFor(std::chrono::nanoseconds duration) {
    const auto until = SteadyClock::now() + duration;
    while (SteadyClock::now() < until) {
    }
}

std::vector<std::uint8_t> tonePacket(std::uint32_t frames) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<std::int16_t>(8000.0 * std::sin(frame * 0.0576));
        std::memcpy(&bytes[frame * 4], &value, 2);
        std::memcpy(&bytes[frame * 4 + 2], &value, 2);
    }
    return bytes;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    // Nearest rank, counted from zero: five values at 0.50 give ceil(2.5) - 1 = 2, the third
    // smallest.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size())) - 1;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(std::min(rank, values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    // The first two fields of statm are total and resident size, both in pages.
    statm >> sizePages >> residentPages;
    return residentPages * sysconf(_SC_PAGESIZE);
}

std::chrono::nanoseconds threadCpuTime(std::thread::native_handle_type thread) {
    clockid_t clock = 0;
    // The pthread call returns its error number and does not set errno.
    if (const int failed = pthread_getcpuclockid(thread, &clock)) {
        throw std::system_error(failed, std::generic_category(), "pthread_getcpuclockid");
    }
    timespec now = {};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace bench
