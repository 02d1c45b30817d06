#include "capture.h"

#include <algorithm>

namespace vrin {

namespace {

// The engine's buffer for a batching reader holds this many of its reads, up to 2 s, the most
// that any of the engine's modes is documented to take; the sample buffer at least two.
constexpr REFERENCE_TIME kEngineBufferReads = 4;
constexpr REFERENCE_TIME kMaxEngineBufferDuration = 20000000;
constexpr std::size_t kSampleBufferReads = 2;

}  // namespace

CounterTime counterNow() noexcept {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const LONGLONG perSecond = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
    const LONGLONG ticks = counter.QuadPart;
    return ticks / perSecond * kCounterTicksPerSecond +
           ticks % perSecond * kCounterTicksPerSecond / perSecond;
}

Capture::~Capture() {
    if (captureThread_.joinable()) {
        running_.store(false);
        wakeWorker();
        interruptActivation();
        captureThread_.join();
    }
    captureClient_.abandon();
    audioClient_.abandon();
    samplesEvent_.abandon();
}

void Capture::configure(const CaptureSettings& settings, std::unique_ptr<TimelinePolicy> timeline) {
    settings_ = settings;
    timeline_ = std::move(timeline);
    const std::size_t rate = settings.format.sampleRate;
    const std::size_t readFrames =
        rate * std::min(settings.readIntervalMs, kMaxReadIntervalMs) / 1000;
    samples_.configure(settings.format.bytesPerFrame(),
                       std::max(rate * kBufferedSeconds, kSampleBufferReads * readFrames));
}

REFERENCE_TIME Capture::bufferDuration() const noexcept {
    const REFERENCE_TIME reads = kEngineBufferReads *
                                 std::min(settings_.readIntervalMs, kMaxReadIntervalMs) *
                                 kCounterTicksPerMs;
    return std::clamp(reads, kStreamBufferDuration, kMaxEngineBufferDuration);
}

// The reader's interval, to an engine that follows it; 0 (as the engine likes) elsewhere.
REFERENCE_TIME Capture::periodicity() const noexcept {
    if (!kEngineFollowsReader) return 0;
    return std::min(settings_.readIntervalMs, kMaxReadIntervalMs) * kCounterTicksPerMs;
}

void Capture::releaseStream() noexcept {
    captureClient_.reset();
    audioClient_.reset();
    samplesEvent_.close();
}

void Capture::releaseAfterWorker() noexcept {
    if (audioClient_) audioClient_->Stop();
    releaseStream();
    capturing_.store(false);
}

StartOutcome Capture::activate(ActivationHandler& handler) {
    // Without its event nobody could wait for the completion; the four functions do not look.
    if (timeline_ && handler.completedEvent() == nullptr) {
        return {StartFailure::kCreateEvent, lastEventError()};
    }
    ComPtr<IAudioClient> client;
    const ActivationResult activation =
        activateProcessLoopback(settings_.processId, settings_.mode, handler, client);
    switch (activation.outcome) {
        case ActivationOutcome::kSuccess: audioClient_ = std::move(client); return {};
        case ActivationOutcome::kBeginRefused:
            return {StartFailure::kActivateBegin, activation.result, activation.step};
        case ActivationOutcome::kTimedOut:
            return {StartFailure::kActivateTimeout, activation.result};
        case ActivationOutcome::kNoClient: break;
    }
    return {StartFailure::kActivateResult, activation.result, activation.step};
}

StartOutcome Capture::setUpStream() {
    return setUpStreamOn(false);
}

// A failed step gives back what it stored. A recovery runs on the worker, which keeps the
// event it waits on until its join: only the clients are given back there.
StartOutcome Capture::failSetUp(StartFailure failure, HRESULT result, bool recovering) noexcept {
    if (recovering) {
        captureClient_.reset();
        audioClient_.reset();
    } else {
        releaseStream();
    }
    return {failure, result};
}

StartOutcome Capture::setUpStreamOn(bool recovering) {
    const EngineFormat format = engineFormatOf(settings_.format);
    const HRESULT initialized =
        audioClient_->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, bufferDuration(),
                                 periodicity(), format.get(), nullptr);
    if (FAILED(initialized)) return failSetUp(StartFailure::kInitialize, initialized, recovering);
    if (!recovering) samplesEvent_ = UniqueEvent::createAutoReset();
    // A capture object without its samples event would never hear of a packet.
    if (!samplesEvent_ && timeline_) {
        return failSetUp(StartFailure::kCreateEvent, lastEventError(), recovering);
    }
    audioClient_->SetEventHandle(samplesEvent_.get());
    const HRESULT served =
        audioClient_->GetService(kIidAudioCaptureClient, captureClient_.putVoid());
    if (FAILED(served)) return failSetUp(StartFailure::kGetService, served, recovering);
    if (!recovering) samples_.clear();
    const HRESULT started = audioClient_->Start();
    if (FAILED(started)) return failSetUp(StartFailure::kStart, started, recovering);
    if (!recovering && timeline_) timeline_->begin(counterNow());
    return {};
}

bool Capture::startThread(void (*entry)(void*), void* context) noexcept {
    running_.store(true);
    try {
        captureThread_ = engineStartThread(entry, context);
    } catch (...) {
        // Refused by the system or out of memory alike.
        running_.store(false);
        return false;
    }
    return true;
}

StartOutcome Capture::startWorker() {
    running_.store(true);
    capturing_.store(true);
    if (startThread(&Capture::workerEntry, this)) return {};
    // Without a worker nobody drains the stream, so the start is undone rather than left half
    // done (and every later start refused as "already capturing").
    releaseAfterWorker();
    return {StartFailure::kThread, E_OUTOFMEMORY};
}

void Capture::setPendingHandler(ActivationHandler* handler) noexcept {
    ComPtr<ActivationHandler> held;
    if (handler != nullptr) {
        handler->AddRef();
        held = ComPtr<ActivationHandler>(handler);
    }
    std::lock_guard<std::mutex> lock(handlerMutex_);
    std::swap(pendingHandler_, held);
    // The one given up is released after the lock, by held's destructor.
}

void Capture::interruptActivation() noexcept {
    ComPtr<ActivationHandler> handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        if (pendingHandler_) {
            pendingHandler_->AddRef();
            handler = ComPtr<ActivationHandler>(pendingHandler_.get());
        }
    }
    if (handler) handler->interrupt();
}

StartOutcome Capture::reactivate() {
    if (audioClient_) audioClient_->Stop();
    captureClient_.reset();
    audioClient_.reset();
    ComPtr<ActivationHandler> handler = ActivationHandler::create();
    setPendingHandler(handler.get());
    StartOutcome outcome{StartFailure::kActivateTimeout, kActivationTimedOut};
    // Checked after the handler is known, so that a stop from now on interrupts the wait.
    if (running_.load()) outcome = activate(*handler.get());
    setPendingHandler(nullptr);
    if (!outcome.ok()) return outcome;
    return setUpStreamOn(true);
}

bool Capture::recoverLostEngine() noexcept {
    StartOutcome outcome;
    try {
        outcome = reactivate();
    } catch (...) {
        outcome = {StartFailure::kActivateBegin, E_OUTOFMEMORY};
    }
    if (!running_.load()) return false;
    if (outcome.ok()) {
        timeline_->recovered();
        return true;
    }
    const PacketFailure first = timeline_->lose();
    if (listener_ != nullptr) {
        listener_->captureLost({StartFailure::kLost, first.result, first.step}, outcome);
    }
    return false;
}

// After running was cleared. The event stays set until the worker's wait takes it, and a rest
// tests running under its mutex, so the wake-up cannot be lost.
void Capture::wakeWorker() noexcept {
    if (samplesEvent_) SetEvent(samplesEvent_.get());
    { const std::lock_guard<std::mutex> lock(restMutex_); }
    restEnded_.notify_all();
}

// From the reader's thread while the worker runs: its next wait or rest ends at once.
void Capture::requestDrain() noexcept {
    {
        const std::lock_guard<std::mutex> lock(restMutex_);
        drainRequested_ = true;
    }
    restEnded_.notify_all();
    if (samplesEvent_) SetEvent(samplesEvent_.get());
}

void Capture::requestStop() noexcept {
    running_.store(false);
    interruptActivation();
}

void Capture::joinThread() {
    engineJoinThread(captureThread_);
}

void Capture::endWorkerAndStream() {
    running_.store(false);
    wakeWorker();
    interruptActivation();
    // No lock is held here: a worker in the middle of an append must be able to finish it.
    if (captureThread_.joinable()) engineJoinThread(captureThread_);
    if (audioClient_) audioClient_->Stop();
    releaseStream();
}

void Capture::stopAndRelease() {
    endWorkerAndStream();
    samples_.clear();
    capturing_.store(false);
}

void Capture::stopKeepingFrames() {
    endWorkerAndStream();
    // The worker is gone: its timeline is this thread's now.
    if (timeline_) appendGapOrDrop(timeline_->silenceUntil(counterNow()));
    capturing_.store(false);
}

}  // namespace vrin
