#include "capture_state.h"

#include "capture_control.h"

namespace vrin {

CaptureState captureState;

void releaseStream() noexcept {
    captureState.releaseStream();
}

void endCaptureOf(CaptureGeneration generation) {
    if (!captureState.capturing()) return;
    if (!captureControl.tryBeginStop(generation)) return;
    try {
        captureState.stopAndRelease();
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
