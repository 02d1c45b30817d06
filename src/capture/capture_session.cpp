#include "capture_session.h"

#include <utility>

namespace vrin {

std::shared_ptr<CaptureSession> CaptureSession::create(const CaptureSettings& settings,
                                                       std::shared_ptr<SessionNotifier> notifier) {
    auto session = std::make_shared<CaptureSession>(ConstructionTag{}, std::move(notifier));
    session->capture_.configure(settings);
    return session;
}

CaptureSession::CaptureSession(ConstructionTag /*tag*/, std::shared_ptr<SessionNotifier> notifier)
    : notifier_(std::move(notifier)) {}

CaptureSession::~CaptureSession() {
    // Only a session whose thread was joined, or never made, is destroyed with a thread handle
    // empty; a detached thread held the session until it ended.
    releaseAll();
}

StartOutcome CaptureSession::begin() {
    capture_.running.store(true);
    heldByThread_ = shared_from_this();
    try {
        capture_.captureThread = engineStartThread(&CaptureSession::threadEntry, this);
    } catch (...) {
        capture_.running.store(false);
        heldByThread_.reset();
        return {StartFailure::kThread, E_OUTOFMEMORY};
    }
    return {};
}

void CaptureSession::threadEntry(void* self) noexcept {
    static_cast<CaptureSession*>(self)->run();
}

StartOutcome CaptureSession::startOnThisThread() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ActivationHandler> handler = ActivationHandler::create();
    capture_.setPendingHandler(handler.get());
    StartOutcome outcome{StartFailure::kActivateTimeout, kActivationTimedOut};
    // Checked once the handler is known, so that an abandon from now on cuts the wait short.
    if (capture_.running.load()) outcome = capture_.activate(*handler.get());
    capture_.setPendingHandler(nullptr);
    if (outcome.ok()) outcome = capture_.setUpStream();
    return outcome;
}

void CaptureSession::run() noexcept {
    StartOutcome outcome;
    try {
        outcome = startOnThisThread();
    } catch (...) {
        outcome = {StartFailure::kActivateBegin, E_OUTOFMEMORY};
    }
    if (!outcome.ok()) {
        setOutcome(outcome);
        if (capture_.running.load()) notifier_->notify(SessionEvent::kStartFailed);
    } else if (capture_.running.load()) {
        capture_.capturing.store(true);
        notifier_->notify(SessionEvent::kStarted);
        capture_.runWorker(this);
    }
    finishOnThisThread();
}

// The last thing the thread does. A session let go of meanwhile has nobody left to give back
// what the thread got, so the thread does it; otherwise the one who joins does.
void CaptureSession::finishOnThisThread() noexcept {
    std::shared_ptr<CaptureSession> self = std::move(heldByThread_);
    if (endState_.exchange(kThreadDone) == kDetached) releaseAll();
}

void CaptureSession::releaseAll() noexcept {
    if (capture_.audioClient) capture_.audioClient->Stop();
    capture_.releaseStream();
    capture_.capturing.store(false);
}

void CaptureSession::abandon() noexcept {
    capture_.running.store(false);
    capture_.interruptActivation();
    if (!capture_.captureThread.joinable()) return;
    if (endState_.exchange(kDetached) == kThreadDone) {
        // The thread is on its way out: joining costs nothing.
        engineJoinThread(capture_.captureThread);
        releaseAll();
        return;
    }
    capture_.captureThread.detach();
}

void CaptureSession::stop() {
    capture_.stopKeepingFrames();
}

void CaptureSession::setOutcome(StartOutcome outcome, StartOutcome cause) {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    outcome_ = outcome;
    lostCause_ = cause;
}

StartOutcome CaptureSession::outcome() const {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    return outcome_;
}

StartOutcome CaptureSession::lostCause() const {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    return lostCause_;
}

void CaptureSession::framesReady() noexcept {
    notifier_->notify(SessionEvent::kFramesReady);
}

void CaptureSession::framesDropped() noexcept {
    notifier_->notify(SessionEvent::kFramesDropped);
}

void CaptureSession::captureLost(StartOutcome lost, StartOutcome cause) noexcept {
    setOutcome(lost, cause);
    notifier_->notify(SessionEvent::kLost);
}

}  // namespace vrin
