// The simulated engine's state and what its parts share. The engine is the same on both builds;
// what differs (events the engine sets, how it holds a completion handler, what it can count)
// sits behind platform_hooks.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine_interfaces.h"
#include "sim_control.h"

namespace sim {

using SteadyClock = std::chrono::steady_clock;

// Which kind of thread is calling: the add-on's JavaScript threads unless marked otherwise.
extern thread_local Thread currentThread;

struct Config {
    Activation activation = Activation::kComplete;
    HRESULT hresult = E_FAIL;
    double lateMs = 3500;
    double completionDelayMs = 0;
    HRESULT initialize = S_OK;
    HRESULT setEventHandle = S_OK;
    HRESULT getService = S_OK;
    HRESULT start = S_OK;
    std::optional<Clock> clock;
    bool unsupportedCalls = true;
};

class AudioClient;
class CaptureClient;

// Engine-wide state. One mutex guards it; it is never held while calling into the add-on or
// while blocking.
struct Engine {
    std::mutex mutex;
    Config config;
    std::vector<JournalEntry> journal;
    std::unordered_map<void*, std::shared_ptr<void>> objects;  // COM objects with references
    // Every stream and capture client handed out, oldest first; the live ones are still held.
    std::vector<std::weak_ptr<AudioClient>> streams;
    std::vector<std::weak_ptr<CaptureClient>> captureClients;
    std::optional<HRESULT> failNextPacketSize;  // on whichever capture client asks next
    std::optional<HRESULT> failGetBuffer;
    std::optional<bool> targetPlaying;  // for streams without a setting of their own
    std::optional<ActivationRecord> lastActivation;
    std::optional<InitializeRecord> lastInitialize;
    std::vector<ActivationRecord> activations;
    std::vector<InitializeRecord> initializations;
    std::int64_t audioClientRefs = 0;
    std::int64_t captureClientRefs = 0;
    std::int64_t operationRefs = 0;
    std::atomic<bool> journaling{true};
    std::atomic<SteadyClock::rep> lastSamplesEventSet{0};
};

Engine& engine();
void record(const char* op);

// Under the engine mutex. The shared pointers must be let go of outside it: the last one of a
// stream joins its clock, which takes the mutex.
std::vector<std::shared_ptr<CaptureClient>> liveCaptureClientsLocked();
std::vector<std::shared_ptr<AudioClient>> liveStreamsLocked();
// The newest live capture client that matches, or null.
std::shared_ptr<CaptureClient> selectedCaptureClientLocked(const Selector& selector);
// The selected one, or every live one without a selector.
std::vector<std::shared_ptr<CaptureClient>> captureClientsLocked(
    const std::optional<Selector>& selector);
// Keeps a record list from growing without end in soaks.
template <typename T>
void appendRecordLocked(std::vector<T>& records, T record) {
    constexpr std::size_t kRecordLimit = 100'000;
    if (records.size() < kRecordLimit) records.push_back(std::move(record));
}
Config configSnapshot();
std::string iidText(const GUID& iid);

// The activation's part of reset(): pending completions are dropped, their handlers released.
void cancelCompletions();

// Waits (2 s at most) until every completion handed to its handler has been let go of: the
// module wakes inside ActivateCompleted, a moment before the engine's hold on the handler ends.
void awaitDeliveries();

}  // namespace sim
