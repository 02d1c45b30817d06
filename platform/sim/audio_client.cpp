#include "audio_client.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace sim {

namespace {

constexpr HRESULT kBufferEmpty = 0x08890001;  // AUDCLNT_S_BUFFER_EMPTY, a success code
constexpr double kToneAmplitude = 0.5 * 32767.0;
constexpr double kPi = 3.14159265358979323846;

Packet tonePacket(std::uint32_t frames, double& phase, double step) {
    Packet packet;
    packet.frames = frames;
    packet.bytes.resize(static_cast<std::size_t>(frames) * 4);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const auto value = static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
        phase += step;
        std::memcpy(&packet.bytes[f * 4], &value, 2);
        std::memcpy(&packet.bytes[f * 4 + 2], &value, 2);
    }
    phase = std::fmod(phase, 2.0 * kPi);
    return packet;
}

}  // namespace

void setSamplesEvent(SamplesEvent& event) {
    engine().lastSamplesEventSet.store(SteadyClock::now().time_since_epoch().count());
    event.set();
}

CaptureClient::CaptureClient(std::shared_ptr<AudioClient> stream)
    : ComObject(&engine().captureClientRefs, "IAudioCaptureClient::Release",
                kIidAudioCaptureClient),
      stream_(std::move(stream)) {}

std::shared_ptr<CaptureClient> CaptureClient::create(std::shared_ptr<AudioClient> stream) {
    auto client = adopt(std::shared_ptr<CaptureClient>(new CaptureClient(std::move(stream))));
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().activeCaptureClient = client;
    return client;
}

HRESULT STDMETHODCALLTYPE CaptureClient::GetNextPacketSize(UINT32* frames) {
    // Only the add-on's capture thread drains: where the engine cannot see that thread being
    // created, its first question tells it apart.
    if (currentThread == Thread::kJs) currentThread = Thread::kCapture;
    record("IAudioCaptureClient::GetNextPacketSize");
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (auto failure = std::exchange(engine().failNextPacketSize, std::nullopt)) return *failure;
    if (frames == nullptr) return E_POINTER;
    if (emptyLocked()) answeredWake_ = wakes_;
    // The zero-frame anomaly is announced with a size all the same.
    *frames = queue_.empty() ? 0 : (queue_.front().frames == 0 ? 1 : queue_.front().frames);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CaptureClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags,
                                                   UINT64*, UINT64*) {
    record("IAudioCaptureClient::GetBuffer");
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (auto failure = std::exchange(engine().failGetBuffer, std::nullopt)) return *failure;
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    if (queue_.empty()) {
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        return kBufferEmpty;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    *data = current_->bytes.empty() ? nullptr : current_->bytes.data();
    *frames = current_->frames;
    *flags = current_->silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CaptureClient::ReleaseBuffer(UINT32) {
    record("IAudioCaptureClient::ReleaseBuffer");
    std::lock_guard<std::mutex> lock(engine().mutex);
    current_.reset();
    return S_OK;
}

AudioClient::AudioClient()
    : ComObject(&engine().audioClientRefs, "IAudioClient::Release", kIidAudioClient) {}

std::shared_ptr<AudioClient> AudioClient::create() {
    return adopt(std::shared_ptr<AudioClient>(new AudioClient()));
}

HRESULT STDMETHODCALLTYPE AudioClient::Initialize(AUDCLNT_SHAREMODE shareMode, DWORD flags,
                                                  REFERENCE_TIME bufferDuration,
                                                  REFERENCE_TIME periodicity,
                                                  const WAVEFORMATEX* format,
                                                  const GUID* sessionGuid) {
    record("IAudioClient::Initialize");
    InitializeRecord seen;
    seen.shareMode = shareMode;
    seen.streamFlags = flags;
    seen.bufferDuration = bufferDuration;
    seen.periodicity = periodicity;
    if (sessionGuid != nullptr) seen.sessionGuid = iidText(*sessionGuid);
    if (format != nullptr) {
        seen.wFormatTag = format->wFormatTag;
        seen.nChannels = format->nChannels;
        seen.nSamplesPerSec = format->nSamplesPerSec;
        seen.nAvgBytesPerSec = format->nAvgBytesPerSec;
        seen.nBlockAlign = format->nBlockAlign;
        seen.wBitsPerSample = format->wBitsPerSample;
        seen.cbSize = format->cbSize;
    }
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().lastInitialize = seen;
    return engine().config.initialize;
}

HRESULT STDMETHODCALLTYPE AudioClient::SetEventHandle(HANDLE event) {
    record("IAudioClient::SetEventHandle");
    const HRESULT configured = configSnapshot().setEventHandle;
    if (FAILED(configured)) return configured;
    std::shared_ptr<SamplesEvent> held = holdSamplesEvent(event);
    std::lock_guard<std::mutex> lock(engine().mutex);
    samplesEvent_ = std::move(held);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::GetService(REFIID riid, void** ppv) {
    record("IAudioClient::GetService");
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const HRESULT configured = configSnapshot().getService;
    if (FAILED(configured)) return configured;
    if (!IsEqualIID(riid, kIidAudioCaptureClient)) return E_NOINTERFACE;
    auto client = CaptureClient::create(shared_from_this());
    *ppv = static_cast<IAudioCaptureClient*>(client.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::Start() {
    record("IAudioClient::Start");
    const Config config = configSnapshot();
    if (FAILED(config.start)) return config.start;
    if (config.clock) startClock(*config.clock);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::Stop() {
    record("IAudioClient::Stop");
    stopClock();
    return S_OK;
}

// Fills the capture client that belongs to this stream with one tone packet per period.
void AudioClient::runClock(Clock clock) {
    EngineThreadScope engineThread;
    const auto period = std::chrono::duration<double, std::milli>(clock.periodMs);
    const auto framesPerPacket = static_cast<std::uint32_t>(std::lround(48.0 * clock.periodMs));
    double phase = 0;
    const double step = 2.0 * kPi * clock.toneHz / 48000.0;
    auto next = SteadyClock::now();
    std::unique_lock<std::mutex> lock(clockMutex_);
    while (clockRunning_) {
        next += std::chrono::duration_cast<SteadyClock::duration>(period);
        if (clockChanged_.wait_until(lock, next, [this] { return !clockRunning_; })) break;
        Packet packet = tonePacket(framesPerPacket, phase, step);
        std::shared_ptr<SamplesEvent> event;
        std::shared_ptr<CaptureClient> client;
        {
            std::lock_guard<std::mutex> engineLock(engine().mutex);
            client = engine().activeCaptureClient.lock();
            if (client && client->stream().get() == this) {
                client->enqueueLocked(std::move(packet));
                event = samplesEvent_;
                if (event) client->noteWakeLocked();
            }
        }
        if (event) setSamplesEvent(*event);
    }
}

void AudioClient::startClock(Clock clock) {
    stopClock();
    std::lock_guard<std::mutex> lock(clockMutex_);
    clockRunning_ = true;
    // The thread keeps the stream's memory alive; it ends when the last reference is released.
    clockThread_ = std::thread([self = shared_from_this(), clock] { self->runClock(clock); });
}

void AudioClient::stopClock() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clockRunning_ = false;
        finished = std::move(clockThread_);
    }
    clockChanged_.notify_all();
    if (finished.joinable()) {
        if (finished.get_id() == std::this_thread::get_id()) {
            finished.detach();
        } else {
            finished.join();
        }
    }
}

}  // namespace sim
