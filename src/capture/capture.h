// One capture: the activation of a process-loopback audio client, the stream set up on it, the
// worker that drains it into a bounded buffer, and the stop that gives it all back. It keeps no
// state outside itself; the module's four functions drive one instance (captureState), the
// capture objects of the capture module drive one each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "../platform_api.h"
#include "../samples/packet_timeline.h"
#include "../samples/sample_buffer.h"
#include "activation.h"
#include "capture_format.h"
#include "start_failure.h"
#include "timeline_policy.h"

namespace vrin {

// The buffers grow with the read interval up to this one; a capture object refuses a longer one.
constexpr DWORD kMaxReadIntervalMs = 10000;

struct CaptureSettings {
    DWORD processId = 0;
    PROCESS_LOOPBACK_MODE mode = PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE;
    CaptureFormat format;
    // The worker wakes at least this often, to fill idle time and notice a failing engine.
    DWORD wakeMs = 200;
    // How often the reader takes the frames; 0: as soon as they come. A reader that takes them
    // in batches gets a buffer that holds more, and where the engine keeps what is not taken
    // yet, the worker takes it in batches too.
    DWORD readIntervalMs = 0;
};

// What a worker reports from its own thread; never called with a lock of the capture held.
class CaptureListener {
public:
    virtual void framesReady() noexcept = 0;
    // Frames were dropped because the reader takes nothing: told at once, not when it reads.
    virtual void framesDropped() noexcept = 0;
    // `lost` is the engine call that failed first, `cause` the new activation that failed too.
    virtual void captureLost(StartOutcome lost, StartOutcome cause) noexcept = 0;

protected:
    ~CaptureListener() = default;
};

class Capture {
public:
    Capture() = default;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // A worker still running would abort the process (a joinable std::thread) or touch freed
    // samples, so it is stopped; platform objects are forgotten, not released, because at unload
    // the engine behind them may already be gone.
    ~Capture();

    // Before a start, while nothing runs. With a timeline policy, the capture objects' way;
    // without, the four functions'.
    void configure(const CaptureSettings& settings,
                   std::unique_ptr<TimelinePolicy> timeline = nullptr);
    const CaptureSettings& settings() const noexcept { return settings_; }

    // The steps of a start, in order; a failing one gives back what had been stored.
    StartOutcome activate(ActivationHandler& handler);
    StartOutcome setUpStream();
    StartOutcome startWorker();
    // The worker's loop on the calling thread, until a stop or the engine is lost.
    void runWorker(CaptureListener* listener) noexcept;

    // Runs entry(context) on the capture's thread: a capture object's start, then its worker.
    // False when no thread could be made.
    bool startThread(void (*entry)(void*), void* context) noexcept;
    // Whether no stop has been asked since the start.
    bool running() const noexcept { return running_.load(); }
    // From the start until the stop.
    bool capturing() const noexcept { return capturing_.load(); }
    void setCapturing(bool capturing) noexcept { capturing_.store(capturing); }
    // Asks the worker and an activation under way to end, without waiting for them.
    void requestStop() noexcept;
    // Waits for that thread, or lets it end by itself; either only while it has one.
    bool hasThread() const noexcept { return captureThread_.joinable(); }
    void joinThread();
    void detachThread() noexcept { captureThread_.detach(); }
    // Once no worker runs: stops the stream and gives it back.
    void releaseAfterWorker() noexcept;

    // Ends the worker, stops the stream, gives everything back and empties the buffer.
    void stopAndRelease();
    // The same, but the buffer keeps what was captured, its timeline brought up to now, for a
    // last read.
    void stopKeepingFrames();
    // Releases captureClient, then audioClient, then closes samplesEvent; each only when held.
    void releaseStream() noexcept;

    // Wakes an activation wait in progress (a start being abandoned, a stop during a recovery).
    void interruptActivation() noexcept;
    // The handler whose completion a wait in progress expects, for interruptActivation.
    void setPendingHandler(ActivationHandler* handler) noexcept;

    // A reader has taken the frames: the next batch may be announced again, and a worker that
    // keeps a burst back for it goes on.
    void rearmNotification() noexcept;
    void setNotifyFrames(std::uint64_t frames) noexcept { notifyFrames_.store(frames); }
    // The performance-counter time of frame 0, once known.
    std::optional<CounterTime> origin() const noexcept;
    std::uint64_t latePackets() const noexcept;

    // What the worker has captured, for the reader.
    SampleBuffer& samples() noexcept { return samples_; }
    // For the benchmarks, which measure the worker's CPU time.
    std::thread::native_handle_type threadHandle() noexcept {
        return captureThread_.native_handle();
    }

private:
    static void workerEntry(void* self) noexcept;
    std::optional<PacketFailure> drainPendingPackets() noexcept;
    bool holdForReader(std::uint64_t frames) noexcept;
    void keepPacket(const BYTE* data, UINT32 frames, DWORD flags, UINT64 time) noexcept;
    void appendOrDrop(const BYTE* data, std::uint64_t frames, bool silent) noexcept;
    void appendGapOrDrop(std::uint64_t frames) noexcept;
    void announceIfDue() noexcept;
    void announce() noexcept;
    void announceDropped() noexcept;
    // False once the engine failed long enough and its new activation failed too, or a stop
    // came meanwhile.
    bool noteDrain(const std::optional<PacketFailure>& failure) noexcept;
    bool recoverLostEngine() noexcept;
    StartOutcome reactivate();
    StartOutcome setUpStreamOn(bool recovering);
    StartOutcome failSetUp(StartFailure failure, HRESULT result, bool recovering) noexcept;
    void restAfterFailedWait() noexcept;
    DWORD awaitPackets() noexcept;
    DWORD batchRestMs() const noexcept;
    REFERENCE_TIME bufferDuration() const noexcept;
    REFERENCE_TIME periodicity() const noexcept;
    void wakeWorker() noexcept;
    void requestDrain() noexcept;
    void endWorkerAndStream();

    // The four functions' state, as their description names it.
    ComPtr<IAudioClient> audioClient_;
    ComPtr<IAudioCaptureClient> captureClient_;
    UniqueEvent samplesEvent_;
    std::thread captureThread_;
    std::atomic<bool> running_{false};
    SampleBuffer samples_;
    std::atomic<bool> capturing_{false};

    CaptureSettings settings_;
    // The capture objects': where packets go in time, and when the engine is taken for lost.
    std::unique_ptr<TimelinePolicy> timeline_;
    std::atomic<std::uint64_t> notifyFrames_{0};
    std::atomic<bool> announced_{false};
    // Drops are told once after each take, and again at most once a second while they go on.
    std::atomic<bool> droppedAnnounced_{false};
    CounterTime droppedAnnouncedAt_ = 0;
    // The worker's, while it runs for a reader (capture objects).
    CaptureListener* listener_ = nullptr;
    // A burst kept back in the engine while the buffer is full, for a reader that keeps up.
    std::optional<CounterTime> heldSince_;
    std::atomic<bool> holding_{false};
    std::atomic<bool> readerTook_{false};

    // A worker that rests between batches waits here, so that a stop (or a reader that made room)
    // ends its rest at once.
    std::mutex restMutex_;
    std::condition_variable restEnded_;
    bool drainRequested_ = false;  // guarded by restMutex_

    std::mutex handlerMutex_;  // guards pendingHandler_ alone, never across a call
    ComPtr<ActivationHandler> pendingHandler_;
};

// The performance counter's time now, in 100 ns units.
CounterTime counterNow() noexcept;

}  // namespace vrin
