// The control path of a capture, shared by every JavaScript environment. Starts and stops are
// serialised by one atomic word (generation and phase), never by a lock: the activation wait
// and the join must not hold anything another thread could need.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture_state.h"

namespace vrin {

enum class ControlPhase : std::uint64_t { kIdle = 0, kStarting = 1, kActive = 2, kStopping = 3 };

class CaptureControl {
public:
    // Idle -> Starting, with a new generation; false when a capture is active or under way.
    bool tryBeginStart(CaptureGeneration& generation) noexcept;
    // Starting -> Active, or back to Idle when the start failed.
    void finishStart(bool started) noexcept;
    // Active -> Stopping, for the given generation only unless it is kAnyGeneration.
    bool tryBeginStop(CaptureGeneration generation) noexcept;
    // Stopping -> Idle, or back to Active when the stop could not complete.
    void finishStop(bool stopped) noexcept;

    static constexpr CaptureGeneration kAnyGeneration = 0;

private:
    static constexpr std::uint64_t kPhaseBits = 2;
    static constexpr std::uint64_t word(CaptureGeneration generation, ControlPhase phase) {
        return (generation << kPhaseBits) | static_cast<std::uint64_t>(phase);
    }
    static ControlPhase phaseOf(std::uint64_t value) {
        return static_cast<ControlPhase>(value & ((1u << kPhaseBits) - 1));
    }
    static CaptureGeneration generationOf(std::uint64_t value) { return value >> kPhaseBits; }
    void settle(ControlPhase phase) noexcept;

    std::atomic<std::uint64_t> word_{0};
};

extern CaptureControl captureControl;

// The platform steps of a start, from COM initialisation to the running worker. On failure
// everything stored has been given back and the state is idle again.
StartFailure beginCapture(DWORD processId, CaptureGeneration& generation);

}  // namespace vrin
