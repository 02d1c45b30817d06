#include "async_capture.h"

#include <utility>

namespace vrin {

std::shared_ptr<AsyncCapture> AsyncCapture::create(const CaptureSettings& settings,
                                                   std::shared_ptr<CaptureNotifier> notifier) {
    auto made = std::make_shared<AsyncCapture>(ConstructionTag{}, std::move(notifier));
    made->capture_.configure(settings);
    return made;
}

AsyncCapture::AsyncCapture(ConstructionTag /*tag*/, std::shared_ptr<CaptureNotifier> notifier)
    : notifier_(std::move(notifier)) {}

AsyncCapture::~AsyncCapture() {
    // The thread handle is empty here: the thread was joined or never made, or it was detached
    // and held this object until it ended.
    releaseAll();
}

StartOutcome AsyncCapture::begin() {
    capture_.running.store(true);
    heldByThread_ = shared_from_this();
    try {
        capture_.captureThread = engineStartThread(&AsyncCapture::threadEntry, this);
    } catch (...) {
        capture_.running.store(false);
        heldByThread_.reset();
        return {StartFailure::kThread, E_OUTOFMEMORY};
    }
    return {};
}

void AsyncCapture::threadEntry(void* self) noexcept {
    static_cast<AsyncCapture*>(self)->run();
}

StartOutcome AsyncCapture::startOnThisThread() {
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

void AsyncCapture::run() noexcept {
    StartOutcome outcome;
    try {
        outcome = startOnThisThread();
    } catch (...) {
        outcome = {StartFailure::kActivateBegin, E_OUTOFMEMORY};
    }
    if (!outcome.ok()) {
        setOutcome(outcome);
        if (capture_.running.load()) notifier_->notify(CaptureEvent::kStartFailed);
    } else if (capture_.running.load()) {
        capture_.capturing.store(true);
        notifier_->notify(CaptureEvent::kStarted);
        capture_.runWorker(this);
    }
    finishOnThisThread();
}

// The thread's last step. When this object was let go meanwhile, nobody else is left to give
// back what the thread got, so the thread does; otherwise whoever joins it does.
void AsyncCapture::finishOnThisThread() noexcept {
    std::shared_ptr<AsyncCapture> self = std::move(heldByThread_);
    if (endState_.exchange(kThreadDone) == kDetached) releaseAll();
}

void AsyncCapture::releaseAll() noexcept {
    if (capture_.audioClient) capture_.audioClient->Stop();
    capture_.releaseStream();
    capture_.capturing.store(false);
}

void AsyncCapture::abandon() noexcept {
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

void AsyncCapture::stop() {
    capture_.stopKeepingFrames();
}

void AsyncCapture::setOutcome(StartOutcome outcome, StartOutcome cause) {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    outcome_ = outcome;
    lostCause_ = cause;
}

StartOutcome AsyncCapture::outcome() const {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    return outcome_;
}

StartOutcome AsyncCapture::lostCause() const {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    return lostCause_;
}

void AsyncCapture::framesReady() noexcept {
    notifier_->notify(CaptureEvent::kFramesReady);
}

void AsyncCapture::framesDropped() noexcept {
    notifier_->notify(CaptureEvent::kFramesDropped);
}

void AsyncCapture::captureLost(StartOutcome lost, StartOutcome cause) noexcept {
    setOutcome(lost, cause);
    notifier_->notify(CaptureEvent::kLost);
}

}  // namespace vrin
