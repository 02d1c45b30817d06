// The one module-wide record of the capture, and the steps that give it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "../platform_api.h"

namespace vrin {

struct CaptureState {
    ComPtr<IAudioClient> audioClient;
    ComPtr<IAudioCaptureClient> captureClient;
    UniqueEvent samplesEvent;
    std::thread captureThread;
    std::atomic<bool> running{false};
    std::mutex samplesMutex;
    std::vector<std::int16_t> samples;
    std::atomic<bool> capturing{false};

    CaptureState() = default;
    CaptureState(const CaptureState&) = delete;
    CaptureState& operator=(const CaptureState&) = delete;
    // At unload: a worker still running would abort the process (a joinable std::thread) or
    // touch freed samples, so it is stopped; platform objects are forgotten, not released,
    // because the engine behind them may already be gone.
    ~CaptureState();
};

extern CaptureState captureState;

// Releases captureClient, then audioClient, then closes samplesEvent; each only when held.
void releaseStream() noexcept;

// Which capture a caller started, so that the end of its environment can stop that one only.
using CaptureGeneration = std::uint64_t;

// Ends the active capture completely (the steps of stopCapture); does nothing while idle, or
// while another thread is starting or stopping one.
void endCapture();
// The same, only when the active capture is the one of that generation.
void endCaptureOf(CaptureGeneration generation);

}  // namespace vrin
