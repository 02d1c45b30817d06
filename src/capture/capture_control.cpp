#include "capture_control.h"

#include "../samples/capture_thread.h"
#include "../samples/sample_buffer.h"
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

// Steps after the activation; each failure gives back what was stored.
StartFailure setUpAndStartStream() {
    CaptureState& state = captureState;
    if (FAILED(state.audioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags,
                                             kStreamBufferDuration, 0, &kStreamFormat, nullptr))) {
        releaseStream();
        return StartFailure::kInitialize;
    }
    state.samplesEvent = UniqueEvent::createAutoReset();
    state.audioClient->SetEventHandle(state.samplesEvent.get());
    if (FAILED(
            state.audioClient->GetService(kIidAudioCaptureClient, state.captureClient.putVoid()))) {
        releaseStream();
        return StartFailure::kGetService;
    }
    clearSamples();
    if (FAILED(state.audioClient->Start())) {
        releaseStream();
        return StartFailure::kStart;
    }
    return StartFailure::kNone;
}

StartFailure startWorker() {
    CaptureState& state = captureState;
    state.running.store(true);
    state.capturing.store(true);
    try {
        state.captureThread = engineStartThread(captureThreadMain, nullptr);
    } catch (...) {
        // Refused by the system or out of memory alike: without a worker nobody drains the
        // stream, so the start is undone rather than left half done (and every later start
        // refused as "already capturing").
        state.running.store(false);
        state.capturing.store(false);
        state.audioClient->Stop();
        releaseStream();
        return StartFailure::kThread;
    }
    return StartFailure::kNone;
}

StartFailure activateAndSetUp(DWORD processId, ActivationHandler& handler) {
    ComPtr<IAudioClient> audioClient;
    const ActivationOutcome outcome = activateProcessLoopback(processId, handler, audioClient);
    if (outcome == ActivationOutcome::kBeginRefused) return StartFailure::kActivateBegin;
    if (outcome == ActivationOutcome::kNoClient) return StartFailure::kActivateResult;
    captureState.audioClient = std::move(audioClient);
    const StartFailure failure = setUpAndStartStream();
    return failure == StartFailure::kNone ? startWorker() : failure;
}

StartFailure activateAndStart(DWORD processId) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ActivationHandler> handler = ActivationHandler::create();
    const StartFailure failure = activateAndSetUp(processId, *handler.get());
    handler->closeEventIfUnused();
    return failure;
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
