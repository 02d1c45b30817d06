// One capture: the activation of a process-loopback audio client, the stream set up on it, the
// worker that drains it into a bounded buffer, and the stop that gives it all back. It keeps no
// state outside itself; the module's four functions drive one instance (captureState), the
// capture objects of the capture module drive one each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "../platform_api.h"
#include "../samples/packet_timeline.h"
#include "../samples/sample_buffer.h"
#include "activation.h"
#include "capture_format.h"
#include "start_failure.h"

namespace vrin {

// The buffers grow with the read interval up to this one; a capture object refuses a longer one.
constexpr DWORD kMaxReadIntervalMs = 10000;

struct CaptureSettings {
    DWORD processId = 0;
    PROCESS_LOOPBACK_MODE mode = PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE;
    CaptureFormat format;
    // The capture objects' way: packets placed by their times, a jump in them as silence, events
    // that must exist, and an engine that keeps failing activated anew. The four functions keep
    // the engine's bytes as they come and absorb every failure.
    bool keepTimeline = false;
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
    // `lost` is the engine call that failed first, `cause` the activation anew that failed too.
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

    // Before a start, while nothing runs.
    void configure(const CaptureSettings& settings);
    const CaptureSettings& settings() const noexcept { return settings_; }

    // The steps of a start, in order; a failing one gives back what had been stored.
    StartOutcome activate(ActivationHandler& handler);
    StartOutcome setUpStream();
    StartOutcome startWorker();
    // The worker's loop on the calling thread, until running is cleared or the engine is lost.
    void runWorker(CaptureListener* listener) noexcept;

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
    std::uint64_t latePackets() const noexcept { return latePackets_.load(); }

    // The state the four functions' description names.
    ComPtr<IAudioClient> audioClient;
    ComPtr<IAudioCaptureClient> captureClient;
    UniqueEvent samplesEvent;
    std::thread captureThread;
    std::atomic<bool> running{false};
    SampleBuffer samples;
    std::atomic<bool> capturing{false};

private:
    struct PacketFailure {
        const char* step;
        HRESULT result;
    };
    static void workerEntry(void* self) noexcept;
    std::optional<PacketFailure> drainPendingPackets() noexcept;
    bool holdForReader(std::uint64_t frames) noexcept;
    void keepPacket(const BYTE* data, UINT32 frames, DWORD flags, UINT64 time) noexcept;
    void appendOrDrop(const BYTE* data, std::uint64_t frames, bool silent) noexcept;
    void appendGapOrDrop(std::uint64_t frames) noexcept;
    void fillUntilNow() noexcept;
    void noteOrigin() noexcept;
    void announceIfDue() noexcept;
    void announce() noexcept;
    void announceDropped() noexcept;
    // Whether the engine still fails; false once it has failed long enough to be activated anew.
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

    CaptureSettings settings_;
    PacketTimeline timeline_{kSampleRate};
    std::atomic<CounterTime> origin_{0};
    std::atomic<bool> originKnown_{false};
    std::atomic<std::uint64_t> latePackets_{0};
    std::atomic<std::uint64_t> notifyFrames_{0};
    std::atomic<bool> announced_{false};
    // Drops are told once after each take, and again at most once a second while they go on.
    std::atomic<bool> droppedAnnounced_{false};
    CounterTime droppedAnnouncedAt_ = 0;
    // The worker's, while it runs for a reader (capture objects).
    CaptureListener* listener_ = nullptr;
    CounterTime lastPacketAt_ = 0;
    bool heardDelivery_ = false;  // the last drain took sound, not the engine's silence
    std::optional<CounterTime> failingSince_;
    std::optional<PacketFailure> firstFailure_;
    // Set by the worker before it tells of a loss: the time after it is not known to be silence.
    bool lost_ = false;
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
