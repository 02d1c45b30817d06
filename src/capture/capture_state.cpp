#include "capture_state.h"

#include "../samples/sample_buffer.h"
#include "capture_control.h"

namespace vrin {

CaptureState captureState;

CaptureState::~CaptureState() {
    if (captureThread.joinable()) {
        running.store(false);
        if (samplesEvent) SetEvent(samplesEvent.get());
        captureThread.join();
    }
    captureClient.abandon();
    audioClient.abandon();
    samplesEvent.abandon();
}

void releaseStream() noexcept {
    captureState.captureClient.reset();
    captureState.audioClient.reset();
    captureState.samplesEvent.close();
}

namespace {

void stopAndRelease() {
    CaptureState& state = captureState;
    state.running.store(false);
    // The event stays set until the worker's wait takes it, so the wake-up cannot be lost.
    if (state.samplesEvent) SetEvent(state.samplesEvent.get());
    // No lock is held here: a worker in the middle of an append must be able to finish it.
    if (state.captureThread.joinable()) engineJoinThread(state.captureThread);
    if (state.audioClient) state.audioClient->Stop();
    releaseStream();
    clearSamples();
    state.capturing.store(false);
}

}  // namespace

void endCaptureOf(CaptureGeneration generation) {
    if (!captureState.capturing.load()) return;
    if (!captureControl.tryBeginStop(generation)) return;
    try {
        stopAndRelease();
    } catch (...) {
        // A failed join leaves the capture held; a later stop runs again.
        captureControl.finishStop(false);
        throw;
    }
    captureControl.finishStop(true);
}

void endCapture() {
    endCaptureOf(CaptureControl::kAnyGeneration);
}

}  // namespace vrin
