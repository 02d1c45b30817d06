// A capture that starts without blocking its caller: the whole start (the activation's wait
// included) and then the worker's loop run on one thread of its own, which tells its owner
// through a notifier. An abandoned start is let go at once: the thread ends by itself and gives
// back whatever it had got by then.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "capture.h"

namespace vrin {

enum class CaptureEvent : int { kStarted, kStartFailed, kFramesReady, kFramesDropped, kLost };

// Carries events from the capture's thread to its owner's; may be called from any thread.
class CaptureNotifier {
public:
    virtual ~CaptureNotifier() = default;
    virtual void notify(CaptureEvent event) noexcept = 0;
};

class AsyncCapture final : public CaptureListener,
                           public std::enable_shared_from_this<AsyncCapture> {
    // Only create() can make one, so that every one is owned by a shared_ptr.
    struct ConstructionTag {
        explicit ConstructionTag() = default;
    };

public:
    static std::shared_ptr<AsyncCapture> create(const CaptureSettings& settings,
                                                std::shared_ptr<CaptureNotifier> notifier);
    AsyncCapture(ConstructionTag, std::shared_ptr<CaptureNotifier> notifier);
    ~AsyncCapture();
    AsyncCapture(const AsyncCapture&) = delete;
    AsyncCapture& operator=(const AsyncCapture&) = delete;

    // Begins the start on the capture's own thread; fails only when no thread can be made.
    StartOutcome begin();
    // Gives up a start or a capture without waiting for its thread.
    void abandon() noexcept;
    // Ends a running capture: the worker is joined and everything given back but the frames
    // not read yet.
    void stop();

    // The outcome of a failed start or of a lost engine, once announced; for a lost engine, the
    // new activation that failed too.
    StartOutcome outcome() const;
    StartOutcome lostCause() const;
    Capture& capture() noexcept { return capture_; }

    void framesReady() noexcept override;
    void framesDropped() noexcept override;
    void captureLost(StartOutcome lost, StartOutcome cause) noexcept override;

private:
    enum EndState : int { kJoinable, kDetached, kThreadDone };

    static void threadEntry(void* self) noexcept;
    void run() noexcept;
    StartOutcome startOnThisThread();
    void finishOnThisThread() noexcept;
    void releaseAll() noexcept;
    void setOutcome(StartOutcome outcome, StartOutcome cause = {});

    Capture capture_;
    std::shared_ptr<CaptureNotifier> notifier_;
    // The thread's own hold on this object, given up when it ends.
    std::shared_ptr<AsyncCapture> heldByThread_;
    std::atomic<int> endState_{kJoinable};
    mutable std::mutex outcomeMutex_;  // guards outcome_ and lostCause_ alone
    StartOutcome outcome_;
    StartOutcome lostCause_;
};

}  // namespace vrin
