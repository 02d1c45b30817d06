#include "capture_control.h"

#include "activation.h"

namespace vrin {

CaptureControl captureControl;

bool CaptureControl::tryBeginStart(CaptureGeneration& generation) noexcept {
    std::uint64_t current = word_.load();
    if (phaseOf(current) != ControlPhase::kIdle) return false;
    const CaptureGeneration next = generationOf(current) + 1;
    if (!word_.compare_exchange_strong(current, word(next, ControlPhase::kStarting))) return false;
    generation = next;
    return true;
}

bool CaptureControl::tryBeginStop(CaptureGeneration generation) noexcept {
    std::uint64_t current = word_.load();
    if (phaseOf(current) != ControlPhase::kActive) return false;
    if (generation != kAnyGeneration && generationOf(current) != generation) return false;
    return word_.compare_exchange_strong(current,
                                         word(generationOf(current), ControlPhase::kStopping));
}

// Only the thread that moved the word to Starting or Stopping gets here, so a store will do.
void CaptureControl::settle(ControlPhase phase) noexcept {
    word_.store(word(generationOf(word_.load()), phase));
}

void CaptureControl::finishStart(bool started) noexcept {
    settle(started ? ControlPhase::kActive : ControlPhase::kIdle);
}

void CaptureControl::finishStop(bool stopped) noexcept {
    settle(stopped ? ControlPhase::kIdle : ControlPhase::kActive);
}

namespace {

StartFailure activateAndStart(DWORD processId) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CaptureState& state = captureState;
    CaptureSettings settings;
    settings.processId = processId;
    state.configure(settings);
    ComPtr<ActivationHandler> handler = ActivationHandler::create();
    StartOutcome outcome = state.activate(*handler.get());
    if (outcome.ok()) outcome = state.setUpStream();
    if (outcome.ok()) outcome = state.startWorker();
    handler->closeEventIfUnused();
    // The four functions do not tell a late completion from a failed one.
    return outcome.failure == StartFailure::kActivateTimeout ? StartFailure::kActivateResult
                                                             : outcome.failure;
}

}  // namespace

StartFailure beginCapture(DWORD processId, CaptureGeneration& generation) {
    if (!captureControl.tryBeginStart(generation)) return StartFailure::kAlreadyCapturing;
    StartFailure failure = StartFailure::kNone;
    try {
        failure = activateAndStart(processId);
    } catch (...) {
        releaseStream();
        captureControl.finishStart(false);
        throw;
    }
    captureControl.finishStart(failure == StartFailure::kNone);
    return failure;
}

}  // namespace vrin
