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
    if (captureThread.joinable()) {
        running.store(false);
        wakeWorker();
        interruptActivation();
        captureThread.join();
    }
    captureClient.abandon();
    audioClient.abandon();
    samplesEvent.abandon();
}

void Capture::configure(const CaptureSettings& settings) {
    settings_ = settings;
    timeline_ = PacketTimeline(settings.format.sampleRate);
    const std::size_t rate = settings.format.sampleRate;
    const std::size_t readFrames =
        rate * std::min(settings.readIntervalMs, kMaxReadIntervalMs) / 1000;
    samples.configure(settings.format.bytesPerFrame(),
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
    captureClient.reset();
    audioClient.reset();
    samplesEvent.close();
}

StartOutcome Capture::activate(ActivationHandler& handler) {
    // Without its event nobody could wait for the completion; the four functions do not look.
    if (settings_.keepTimeline && handler.completedEvent() == nullptr) {
        return {StartFailure::kCreateEvent, lastEventError()};
    }
    ComPtr<IAudioClient> client;
    const ActivationResult activation =
        activateProcessLoopback(settings_.processId, settings_.mode, handler, client);
    switch (activation.outcome) {
        case ActivationOutcome::kSuccess: audioClient = std::move(client); return {};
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
        captureClient.reset();
        audioClient.reset();
    } else {
        releaseStream();
    }
    return {failure, result};
}

StartOutcome Capture::setUpStreamOn(bool recovering) {
    const EngineFormat format = engineFormatOf(settings_.format);
    const HRESULT initialized =
        audioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, bufferDuration(),
                                periodicity(), format.get(), nullptr);
    if (FAILED(initialized)) return failSetUp(StartFailure::kInitialize, initialized, recovering);
    if (!recovering) samplesEvent = UniqueEvent::createAutoReset();
    // A capture object without its samples event would never hear of a packet.
    if (!samplesEvent && settings_.keepTimeline) {
        return failSetUp(StartFailure::kCreateEvent, lastEventError(), recovering);
    }
    audioClient->SetEventHandle(samplesEvent.get());
    const HRESULT served = audioClient->GetService(kIidAudioCaptureClient, captureClient.putVoid());
    if (FAILED(served)) return failSetUp(StartFailure::kGetService, served, recovering);
    if (!recovering) samples.clear();
    const HRESULT started = audioClient->Start();
    if (FAILED(started)) return failSetUp(StartFailure::kStart, started, recovering);
    if (!recovering) timeline_.begin(counterNow());
    return {};
}

StartOutcome Capture::startWorker() {
    running.store(true);
    capturing.store(true);
    try {
        captureThread = engineStartThread(&Capture::workerEntry, this);
    } catch (...) {
        // Refused by the system or out of memory alike: without a worker nobody drains the
        // stream, so the start is undone rather than left half done (and every later start
        // refused as "already capturing").
        running.store(false);
        capturing.store(false);
        audioClient->Stop();
        releaseStream();
        return {StartFailure::kThread, E_OUTOFMEMORY};
    }
    return {};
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
    if (audioClient) audioClient->Stop();
    captureClient.reset();
    audioClient.reset();
    ComPtr<ActivationHandler> handler = ActivationHandler::create();
    setPendingHandler(handler.get());
    StartOutcome outcome{StartFailure::kActivateTimeout, kActivationTimedOut};
    // Checked after the handler is known, so that a stop from now on interrupts the wait.
    if (running.load()) outcome = activate(*handler.get());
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
    if (!running.load()) return false;
    if (outcome.ok()) {
        failingSince_.reset();
        firstFailure_.reset();
        return true;
    }
    lost_ = true;
    if (listener_ != nullptr) {
        const PacketFailure first =
            firstFailure_.value_or(PacketFailure{"IAudioCaptureClient::GetNextPacketSize", E_FAIL});
        listener_->captureLost({StartFailure::kLost, first.result, first.step}, outcome);
    }
    return false;
}

// After running was cleared. The event stays set until the worker's wait takes it, and a rest
// tests running under its mutex, so the wake-up cannot be lost.
void Capture::wakeWorker() noexcept {
    if (samplesEvent) SetEvent(samplesEvent.get());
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
    if (samplesEvent) SetEvent(samplesEvent.get());
}

void Capture::endWorkerAndStream() {
    running.store(false);
    wakeWorker();
    interruptActivation();
    // No lock is held here: a worker in the middle of an append must be able to finish it.
    if (captureThread.joinable()) engineJoinThread(captureThread);
    if (audioClient) audioClient->Stop();
    releaseStream();
}

void Capture::stopAndRelease() {
    endWorkerAndStream();
    samples.clear();
    capturing.store(false);
}

void Capture::stopKeepingFrames() {
    endWorkerAndStream();
    // The worker is gone: its timeline is this thread's now. After a loss the time that passed
    // since is not known to be silence.
    if (settings_.keepTimeline && !lost_) fillUntilNow();
    capturing.store(false);
}

}  // namespace vrin
