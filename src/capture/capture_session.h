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

enum class SessionEvent : int { kStarted, kStartFailed, kFramesReady, kFramesDropped, kLost };

// Carries events from the session's thread to its owner's; may be called from any thread.
class SessionNotifier {
public:
    virtual ~SessionNotifier() = default;
    virtual void notify(SessionEvent event) noexcept = 0;
};

class CaptureSession final : public CaptureListener,
                             public std::enable_shared_from_this<CaptureSession> {
    // Only create() can make one, so that every session is owned by a shared_ptr.
    struct ConstructionTag {
        explicit ConstructionTag() = default;
    };

public:
    static std::shared_ptr<CaptureSession> create(const CaptureSettings& settings,
                                                  std::shared_ptr<SessionNotifier> notifier);
    CaptureSession(ConstructionTag, std::shared_ptr<SessionNotifier> notifier);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Begins the start on the session's thread; fails only when no thread can be made.
    StartOutcome begin();
    // Gives up a start or a capture without waiting for its thread.
    void abandon() noexcept;
    // Ends a running capture: the worker is joined and everything given back but the frames
    // not read yet.
    void stop();

    // The outcome of a failed start or of a lost engine, once announced; for a lost engine, the
    // activation anew that failed too.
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
    std::shared_ptr<SessionNotifier> notifier_;
    // The thread's own hold on the session, given up when it ends.
    std::shared_ptr<CaptureSession> heldByThread_;
    std::atomic<int> endState_{kJoinable};
    mutable std::mutex outcomeMutex_;  // guards outcome_ and lostCause_ alone
    StartOutcome outcome_;
    StartOutcome lostCause_;
};

}  // namespace vrin
