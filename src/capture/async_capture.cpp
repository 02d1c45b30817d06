#include "async_capture.h"

#include <memory>
#include <utility>

namespace vrin {

std::shared_ptr<AsyncCapture> AsyncCapture::create(const CaptureSettings& settings,
                                                   std::shared_ptr<CaptureNotifier> notifier) {
    auto made = std::make_shared<AsyncCapture>(ConstructionTag{}, std::move(notifier));
    made->capture_.configure(settings,
                             std::make_unique<TimelinePolicy>(settings.format.sampleRate));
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
    heldByThread_ = shared_from_this();
    if (capture_.startThread(&AsyncCapture::threadEntry, this)) return {};
    heldByThread_.reset();
    return {StartFailure::kThread, E_OUTOFMEMORY};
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
    if (capture_.running()) outcome = capture_.activate(*handler.get());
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
        if (capture_.running()) notifier_->notify(CaptureEvent::kStartFailed);
    } else if (capture_.running()) {
        capture_.setCapturing(true);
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
    capture_.releaseAfterWorker();
}

void AsyncCapture::abandon() noexcept {
    capture_.requestStop();
    if (!capture_.hasThread()) return;
    if (endState_.exchange(kDetached) == kThreadDone) {
        // The thread is on its way out: joining costs nothing.
        capture_.joinThread();
        releaseAll();
        return;
    }
    capture_.detachThread();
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
