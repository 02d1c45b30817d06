#include "capture_thread.h"

#include <chrono>
#include <new>
#include <thread>

#include "../capture/capture_state.h"
#include "sample_buffer.h"

namespace vrin {

namespace {

void appendPacketOrDrop(const BYTE* data, UINT32 frames, bool silent) noexcept {
    try {
        appendPacket(data, frames, silent);
    } catch (const std::bad_alloc&) {
        // No memory for this packet: it is lost, the capture goes on.
    }
}

// Empties the capture client. Ends early when a call fails: the next wake-up tries again.
void drainPendingPackets(IAudioCaptureClient* client) noexcept {
    UINT32 pendingFrames = 0;
    if (FAILED(client->GetNextPacketSize(&pendingFrames)) || pendingFrames == 0) return;
    do {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        if (FAILED(client->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return;
        if (frames != 0 && data != nullptr) {
            appendPacketOrDrop(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
        }
        client->ReleaseBuffer(frames);
        if (FAILED(client->GetNextPacketSize(&pendingFrames))) return;
    } while (pendingFrames > 0);
}

// A wait that fails (no event could be made) returns at once: retried straight away it would
// spin a core. Instead the thread rests as long as a timed-out wait would have lasted, looking
// at `running` often enough that a stop is not held up.
void restAfterFailedWait() noexcept {
    constexpr auto kStep = std::chrono::milliseconds(kFailedWaitStepMs);
    for (DWORD rested = 0; rested < kCaptureWaitMs && captureState.running.load();
         rested += kFailedWaitStepMs) {
        std::this_thread::sleep_for(kStep);
    }
}

}  // namespace

void captureThreadMain(void* /*unused*/) noexcept {
    CaptureState& state = captureState;
    if (!state.running.load()) return;
    do {
        const DWORD waited = WaitForSingleObject(state.samplesEvent.get(), kCaptureWaitMs);
        // Tested before the wait's result: nothing more is read once a stop has begun.
        if (!state.running.load()) return;
        if (waited == WAIT_OBJECT_0) {
            drainPendingPackets(state.captureClient.get());
        } else if (waited != WAIT_TIMEOUT) {
            restAfterFailedWait();
        }
    } while (state.running.load());
}

}  // namespace vrin
