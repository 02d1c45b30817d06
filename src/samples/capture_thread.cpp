// The capture worker: moves every packet the engine delivers into the sample buffer, in the
// four functions' way (the engine's bytes as they come, every failure absorbed) or the capture
// objects' (packets placed in time, idle time filled, a lost engine activated anew).
#include <chrono>
#include <new>
#include <thread>

#include "../capture/capture.h"

namespace vrin {

namespace {

// After a failed wait the worker rests as long as a timed-out wait would have lasted, in steps.
constexpr DWORD kFailedWaitStepMs = 10;
// An engine whose calls fail this long is taken for lost.
constexpr CounterTime kLostAfter = 1000 * kCounterTicksPerMs;
// A worker whose reader takes batches rests a quarter of the reader's interval between drains,
// at most this long (the engine keeps four intervals, up to 2 s), and waits for each packet where
// the rest would be shorter than the engine's own pace.
constexpr DWORD kMaxBatchRestMs = 100;
constexpr DWORD kMinBatchRestMs = 20;

}  // namespace

void Capture::workerEntry(void* self) noexcept {
    static_cast<Capture*>(self)->runWorker(nullptr);
}

void Capture::appendOrDrop(const BYTE* data, std::uint64_t frames, bool silent) noexcept {
    try {
        samples.append(data, frames, silent);
    } catch (const std::bad_alloc&) {
        // No memory for this packet: it is lost, the capture goes on.
    }
}

void Capture::keepPacket(const BYTE* data, UINT32 frames, DWORD flags, UINT64 time) noexcept {
    const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    if (!settings_.keepTimeline) {
        if (frames != 0 && data != nullptr) appendOrDrop(data, frames, silent);
        return;
    }
    if (frames == 0) return;
    const bool timestampError = (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0;
    const CounterTime now = counterNow();
    if (!timestampError) retractIdleSilenceBefore(static_cast<CounterTime>(time), now);
    const std::uint64_t gap =
        timeline_.place(static_cast<CounterTime>(time), frames, timestampError, now);
    appendOrDrop(nullptr, gap, true);
    // Frames announced without bytes still take their place in time.
    appendOrDrop(data, frames, silent || data == nullptr);
    idleTailFrames_ = 0;
    latePackets_.store(timeline_.latePackets());
}

// A stalled engine's backlog comes after the silence that stood in for it; what of that silence
// the reader has not taken yet gives way, so the backlog lands at its own time.
void Capture::retractIdleSilenceBefore(CounterTime time, CounterTime now) noexcept {
    if (idleTailFrames_ == 0) return;
    const std::uint64_t overlap = timeline_.framesAfter(time, now);
    if (overlap == 0) return;
    const std::uint64_t removed =
        samples.retractNewest(overlap < idleTailFrames_ ? overlap : idleTailFrames_);
    timeline_.retract(removed);
    idleTailFrames_ -= removed;
}

std::optional<Capture::PacketFailure> Capture::drainPendingPackets() noexcept {
    IAudioCaptureClient* client = captureClient.get();
    if (client == nullptr) return PacketFailure{"IAudioCaptureClient::GetNextPacketSize", E_FAIL};
    UINT32 pendingFrames = 0;
    HRESULT result = client->GetNextPacketSize(&pendingFrames);
    if (FAILED(result)) return PacketFailure{"IAudioCaptureClient::GetNextPacketSize", result};
    while (pendingFrames > 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 devicePosition = 0;
        UINT64 time = 0;
        // The four functions ask for no positions; the capture objects place packets by them.
        result = settings_.keepTimeline
                     ? client->GetBuffer(&data, &frames, &flags, &devicePosition, &time)
                     : client->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(result)) return PacketFailure{"IAudioCaptureClient::GetBuffer", result};
        keepPacket(data, frames, flags, time);
        client->ReleaseBuffer(frames);
        result = client->GetNextPacketSize(&pendingFrames);
        if (FAILED(result)) return PacketFailure{"IAudioCaptureClient::GetNextPacketSize", result};
    }
    return std::nullopt;
}

void Capture::fillIdleTime(CounterTime lag) noexcept {
    const std::uint64_t silence = timeline_.fillIdle(counterNow(), lag);
    appendOrDrop(nullptr, silence, true);
    idleTailFrames_ += silence;
    if (!originKnown_.load()) {
        if (const std::optional<CounterTime> origin = timeline_.origin()) {
            origin_.store(*origin);
            originKnown_.store(true);
        }
    }
}

std::optional<CounterTime> Capture::origin() const noexcept {
    if (!originKnown_.load()) return std::nullopt;
    return origin_.load();
}

void Capture::announceIfDue(CaptureListener* listener) noexcept {
    const std::uint64_t due = notifyFrames_.load();
    if (listener == nullptr || due == 0 || samples.bufferedFrames() < due) return;
    if (!announced_.exchange(true)) listener->framesReady();
}

// A wait that fails (no event could be made) returns at once: retried straight away it would
// spin a core. Instead the thread rests as long as a timed-out wait would have lasted, looking
// at `running` often enough that a stop is not held up.
void Capture::restAfterFailedWait() noexcept {
    constexpr auto kStep = std::chrono::milliseconds(kFailedWaitStepMs);
    for (DWORD rested = 0; rested < settings_.wakeMs && running.load();
         rested += kFailedWaitStepMs) {
        std::this_thread::sleep_for(kStep);
    }
}

// Each wake-up of a thread costs more than the work it does for a packet or two.
DWORD Capture::batchRestMs() const noexcept {
    if (!kEngineKeepsBufferDuration || !settings_.keepTimeline) return 0;
    const DWORD rest = settings_.readIntervalMs / 4;
    if (rest < kMinBatchRestMs) return 0;
    return rest < kMaxBatchRestMs ? rest : kMaxBatchRestMs;
}

// The engine's samples event, or a rest that a stop ends; answers as the wait does.
DWORD Capture::awaitPackets() noexcept {
    const DWORD rest = batchRestMs();
    if (rest == 0) return WaitForSingleObject(samplesEvent.get(), settings_.wakeMs);
    std::unique_lock<std::mutex> lock(restMutex_);
    restEnded_.wait_for(lock, std::chrono::milliseconds(rest), [this] { return !running.load(); });
    return WAIT_OBJECT_0;
}

void Capture::runWorker(CaptureListener* listener) noexcept {
    if (!running.load()) return;
    do {
        const DWORD waited = awaitPackets();
        // Tested before the wait's result: nothing more is read once a stop has begun.
        if (!running.load()) return;
        const bool drain =
            waited == WAIT_OBJECT_0 || (settings_.keepTimeline && waited == WAIT_TIMEOUT);
        if (drain) {
            // The four functions absorb a failure: the next wake-up tries again.
            const std::optional<PacketFailure> failure = drainPendingPackets();
            if (settings_.keepTimeline) {
                const CounterTime now = counterNow();
                if (!failure) {
                    failingSince_.reset();
                } else if (!failingSince_) {
                    failingSince_ = now;
                } else if (now - *failingSince_ >= kLostAfter) {
                    if (!recoverLostEngine(listener)) return;
                }
            }
        } else if (waited != WAIT_TIMEOUT) {
            restAfterFailedWait();
        }
        if (settings_.keepTimeline) {
            fillIdleTime();
            announceIfDue(listener);
        }
    } while (running.load());
}

}  // namespace vrin
