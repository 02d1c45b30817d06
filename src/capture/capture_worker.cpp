// The capture worker: moves every packet the engine delivers into the sample buffer, in the
// four functions' way (the engine's bytes as they come, every failure absorbed) or the capture
// objects' (packets placed in time by their timeline policy, a burst kept back for a reader that
// keeps up, a lost engine activated again).
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "capture.h"

namespace vrin {

namespace {

// After a failed wait the worker rests as long as a timed-out wait would have lasted, in steps.
constexpr DWORD kFailedWaitStepMs = 10;
// A worker whose reader takes batches rests a quarter of the reader's interval between drains,
// at most this long (an eighth of what the engine keeps: four intervals, up to 2 s), and waits
// for each packet where the rest would be shorter than the engine's own pace.
constexpr DWORD kMaxBatchRestMs = 250;
constexpr DWORD kMinBatchRestMs = 20;
// While a reader takes nothing, drops go on with every packet: told again this often.
constexpr CounterTime kDropsRetoldAfter = 1000 * kCounterTicksPerMs;

}  // namespace

void Capture::workerEntry(void* self) noexcept {
    static_cast<Capture*>(self)->runWorker(nullptr);
}

void Capture::appendOrDrop(const BYTE* data, std::uint64_t frames, bool silent) noexcept {
    try {
        if (samples_.append(data, frames, silent) > 0) announceDropped();
    } catch (const std::bad_alloc&) {
        // No memory for this packet: it is lost, the capture goes on.
    }
}

void Capture::appendGapOrDrop(std::uint64_t frames) noexcept {
    try {
        samples_.appendGap(frames);
    } catch (const std::bad_alloc&) {
        // No memory for the gap's record: the timeline is off by it, the capture goes on.
    }
}

void Capture::keepPacket(const BYTE* data, UINT32 frames, DWORD flags, UINT64 time) noexcept {
    const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    if (!timeline_) {
        if (frames != 0 && data != nullptr) appendOrDrop(data, frames, silent);
        return;
    }
    if (frames == 0) return;
    appendGapOrDrop(timeline_->place(time, frames, flags, counterNow()));
    // Frames announced without bytes still take their place in time.
    appendOrDrop(data, frames, silent || data == nullptr);
    timeline_->publish();
}

std::optional<PacketFailure> Capture::drainPendingPackets() noexcept {
    IAudioCaptureClient* client = captureClient_.get();
    if (client == nullptr) return PacketFailure{"IAudioCaptureClient::GetNextPacketSize", E_FAIL};
    UINT32 pendingFrames = 0;
    HRESULT result = client->GetNextPacketSize(&pendingFrames);
    if (FAILED(result)) return PacketFailure{"IAudioCaptureClient::GetNextPacketSize", result};
    while (pendingFrames > 0 && !holdForReader(pendingFrames)) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 devicePosition = 0;
        UINT64 time = 0;
        // The four functions ask for no positions; the capture objects place packets by them.
        result = timeline_ ? client->GetBuffer(&data, &frames, &flags, &devicePosition, &time)
                           : client->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(result)) return PacketFailure{"IAudioCaptureClient::GetBuffer", result};
        keepPacket(data, frames, flags, time);
        client->ReleaseBuffer(frames);
        result = client->GetNextPacketSize(&pendingFrames);
        if (FAILED(result)) return PacketFailure{"IAudioCaptureClient::GetNextPacketSize", result};
    }
    return std::nullopt;
}

// A reader that keeps up takes a burst (a stalled engine's backlog) as it comes: while the
// buffer is full, the engine keeps the rest until the reader has made room, for as long as the
// engine's buffer lasts. A reader that takes nothing meanwhile is behind and loses the oldest.
bool Capture::holdForReader(std::uint64_t frames) noexcept {
    if (listener_ == nullptr || !samples_.wouldOverflow(frames)) {
        holding_.store(false);
        heldSince_.reset();
        return false;
    }
    const CounterTime now = counterNow();
    if (readerTook_.exchange(false) || !heldSince_) {
        heldSince_ = now;
    } else if (now - *heldSince_ >= bufferDuration()) {
        holding_.store(false);
        return false;
    }
    holding_.store(true);
    announce();
    return true;
}

void Capture::rearmNotification() noexcept {
    announced_.store(false);
    droppedAnnounced_.store(false);
    readerTook_.store(true);
    if (holding_.load() && running_.load()) requestDrain();
}

std::optional<CounterTime> Capture::origin() const noexcept {
    return timeline_ ? timeline_->origin() : std::nullopt;
}

std::uint64_t Capture::latePackets() const noexcept {
    return timeline_ ? timeline_->latePackets() : 0;
}

// A batch is announced once it is there, and what there is once the engine has sent nothing
// for a wake-up's time: a pause may never complete the batch. An engine that follows the reader
// hands on each delivery of the sound server, asked for the reader's interval: a live reader has
// each as it comes, since a server that delivers smaller pieces would otherwise add the wait for
// a whole batch to its latency.
void Capture::announceIfDue() noexcept {
    const std::uint64_t due = notifyFrames_.load();
    const bool delivered = timeline_->takeHeardDelivery();
    if (due == 0) return;
    const std::uint64_t buffered = samples_.bufferedFrames();
    const bool quiet =
        counterNow() - timeline_->lastPacketAt() >= settings_.wakeMs * kCounterTicksPerMs;
    const bool eachDelivery = kEngineFollowsReader && delivered && batchRestMs() == 0;
    if (buffered >= due || (buffered > 0 && (quiet || eachDelivery))) announce();
}

void Capture::announce() noexcept {
    if (listener_ != nullptr && !announced_.exchange(true)) listener_->framesReady();
}

void Capture::announceDropped() noexcept {
    if (listener_ == nullptr) return;
    const CounterTime now = counterNow();
    if (droppedAnnounced_.exchange(true) && now - droppedAnnouncedAt_ < kDropsRetoldAfter) return;
    droppedAnnouncedAt_ = now;
    listener_->framesDropped();
}

// A wait that fails (no event could be made) returns at once: retried straight away it would
// spin a core. Instead the thread rests as long as a timed-out wait would have lasted, looking
// at `running` often enough that a stop is not held up.
void Capture::restAfterFailedWait() noexcept {
    constexpr auto kStep = std::chrono::milliseconds(kFailedWaitStepMs);
    for (DWORD rested = 0; rested < settings_.wakeMs && running_.load();
         rested += kFailedWaitStepMs) {
        std::this_thread::sleep_for(kStep);
    }
}

// Each wake-up of a thread costs more than the work it does for a packet or two.
DWORD Capture::batchRestMs() const noexcept {
    if (!kEngineFollowsReader || !timeline_) return 0;
    const DWORD rest = settings_.readIntervalMs / 4;
    if (rest < kMinBatchRestMs) return 0;
    return rest < kMaxBatchRestMs ? rest : kMaxBatchRestMs;
}

// The engine's samples event, or a rest that a stop ends; answers as the wait does.
DWORD Capture::awaitPackets() noexcept {
    const DWORD rest = batchRestMs();
    if (rest == 0) return WaitForSingleObject(samplesEvent_.get(), settings_.wakeMs);
    std::unique_lock<std::mutex> lock(restMutex_);
    restEnded_.wait_for(lock, std::chrono::milliseconds(rest), [this] {
        return !running_.load() || std::exchange(drainRequested_, false);
    });
    return WAIT_OBJECT_0;
}

// Past the timeline policy's bound of failures the engine is activated again.
bool Capture::noteDrain(const std::optional<PacketFailure>& failure) noexcept {
    return timeline_->trusts(failure, counterNow()) || recoverLostEngine();
}

void Capture::runWorker(CaptureListener* listener) noexcept {
    if (!running_.load()) return;
    listener_ = listener;
    do {
        const DWORD waited = awaitPackets();
        // Tested before the wait's result: nothing more is read once a stop has begun.
        if (!running_.load()) return;
        const bool drain = waited == WAIT_OBJECT_0 || (timeline_ && waited == WAIT_TIMEOUT);
        if (drain) {
            // The four functions absorb a failure: the next wake-up tries again.
            const std::optional<PacketFailure> failure = drainPendingPackets();
            if (timeline_ && !noteDrain(failure)) return;
        } else if (waited != WAIT_TIMEOUT) {
            restAfterFailedWait();
        }
        if (timeline_) announceIfDue();
    } while (running_.load());
}

}  // namespace vrin
