/*
 * Simulates a WASAPI process loopback stream. Initialize must succeed before an event, a service,
 * Start or Stop is accepted. When the configuration has a clock, Start launches a thread that
 * makes packets period by period, queues them in the stream's newest held capture client and then
 * sets the samples event. The capture client hands that queue out one packet at a time through
 * GetNextPacketSize, GetBuffer and ReleaseBuffer. The engine mutex guards stream and queue state,
 * clockMutex_ guards the clock thread; where both are held, clockMutex_ is taken first.
 */
#include "audio_client.h"

#include <algorithm>
#include <utility>

#include "stream_clock.h"

namespace sim {

namespace {

constexpr HRESULT kBufferEmpty = 0x08890001;  // AUDCLNT_S_BUFFER_EMPTY, a success code
constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x88890005u);
constexpr HRESULT kOutOfOrder = static_cast<HRESULT>(0x88890007u);
constexpr HRESULT kInvalidSize = static_cast<HRESULT>(0x88890009u);
constexpr HRESULT kEventHandleNotExpected = static_cast<HRESULT>(0x88890011u);
// Refused in process loopback, as one user saw.
constexpr DWORD kStreamFlagNoPersist = 0x00080000;  // AUDCLNT_STREAMFLAGS_NOPERSIST
constexpr DWORD kStreamFlagEventCallback = 0x00040000;

// Appends at the back, so the list stays in creation order and deliverLocked can find the newest
// client by walking it backwards. The entries are weak: being listed keeps no object alive.
template <typename T>
void addPruned(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& item) {
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }),
               list.end());
    list.push_back(item);
}

// An unset selector field matches everything, so an empty selector picks every stream.
bool matches(const Selector& selector, std::uint32_t pid, std::uint32_t mode) {
    return (!selector.pid || *selector.pid == pid) && (!selector.mode || *selector.mode == mode);
}

}  // namespace

void setSamplesEvent(SamplesEvent& event) {
    // Stored before the event is set, so a thread woken by the event cannot read the time of an
    // earlier one.
    engine().lastSamplesEventSet.store(SteadyClock::now().time_since_epoch().count());
    event.set();
}

CaptureClient::CaptureClient(std::shared_ptr<AudioClient> stream)
    : ComObject(&engine().captureClientRefs, "IAudioCaptureClient::Release",
                kIidAudioCaptureClient),
      stream_(std::move(stream)) {}

std::shared_ptr<CaptureClient> CaptureClient::create(std::shared_ptr<AudioClient> stream) {
    // adopt locks the engine mutex itself, so it has to finish before the lock below is taken; a
    // std::mutex cannot be locked twice by one thread.
    auto client = adopt(std::shared_ptr<CaptureClient>(new CaptureClient(std::move(stream))));
    std::lock_guard<std::mutex> lock(engine().mutex);
    addPruned(engine().captureClients, client);
    return client;
}

// Leaves current_ alone: the caller may still be reading the bytes GetBuffer handed out, and must
// still release them.
void CaptureClient::clearLocked() {
    queue_.clear();
    failNextPacketSize_.reset();
    failGetBuffer_.reset();
}

// Holds one pending failure per operation; setting another before it is taken replaces it.
void CaptureClient::failNextLocked(CaptureOp op, HRESULT hresult) {
    (op == CaptureOp::kGetNextPacketSize ? failNextPacketSize_ : failGetBuffer_) = hresult;
}

bool CaptureClient::matchesLocked(const Selector& selector) const {
    return stream_->matchesLocked(selector);
}

// A failure set for this client, else one set for whichever client asks next, else the
// stream's lost device.
std::optional<HRESULT> CaptureClient::takeFailureLocked(CaptureOp op) {
    // The exchanges make the first two kinds of failure one-shot, while a lost device is only read
    // and so fails every later call. When both one-shot failures are set, the client's own goes
    // first and the engine-wide one stays for a later call.
    const bool sizeAsked = op == CaptureOp::kGetNextPacketSize;
    auto& own = sizeAsked ? failNextPacketSize_ : failGetBuffer_;
    if (auto failure = std::exchange(own, std::nullopt)) return failure;
    auto& any = sizeAsked ? engine().failNextPacketSize : engine().failGetBuffer;
    if (auto failure = std::exchange(any, std::nullopt)) return failure;
    return stream_->lostLocked();
}

HRESULT STDMETHODCALLTYPE CaptureClient::GetNextPacketSize(UINT32* frames) {
    // Only the add-on's capture thread drains: where the engine cannot see that thread being
    // created, its first question tells it apart.
    if (currentThread == Thread::kJs) currentThread = Thread::kCapture;
    record("IAudioCaptureClient::GetNextPacketSize");
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (auto failure = takeFailureLocked(CaptureOp::kGetNextPacketSize)) return *failure;
    if (frames == nullptr) return E_POINTER;
    // A wake-up counts as answered only when nothing is queued or handed out. With wakes_ at 3 and
    // a packet still queued, answeredWake_ stays behind; the first successful call after the drain
    // sets it to 3 and askedSinceWakeLocked turns true.
    if (emptyLocked()) answeredWake_ = wakes_;
    // The zero-frame anomaly is announced with a size all the same.
    *frames = queue_.empty() ? 0 : (queue_.front().frames == 0 ? 1 : queue_.front().frames);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CaptureClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags,
                                                   UINT64* devicePosition, UINT64* qpcPosition) {
    record("IAudioCaptureClient::GetBuffer");
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (auto failure = takeFailureLocked(CaptureOp::kGetBuffer)) return *failure;
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    if (current_) return kOutOfOrder;  // the last packet is not released yet
    if (queue_.empty()) {
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        // Being a success code, this passes a FAILED check; callers tell it apart by the code
        // itself or by the zero frame count.
        return kBufferEmpty;
    }
    // current_ now owns the bytes, so the pointer given out stays valid while the clock thread
    // adds packets to the queue.
    current_ = std::move(queue_.front());
    queue_.pop_front();
    *data = current_->bytes.empty() ? nullptr : current_->bytes.data();
    *frames = current_->frames;
    *flags = (current_->silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0) |
             (current_->timestampError ? AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR : 0);
    // Process loopback has no device position: it is always 0.
    if (devicePosition != nullptr) *devicePosition = 0;
    // A packet without a timestamp reports 0.
    if (qpcPosition != nullptr) *qpcPosition = static_cast<UINT64>(current_->qpc.value_or(0));
    // From here on GetBufferSize gives the real size, even with unsupportedCalls set.
    stream_->noteFirstPacketLocked();
    return S_OK;
}

// For a packet of 480 frames, 480 drops it, 0 puts it back at the front of the queue, and 200
// fails with the packet still out, so GetBuffer answers kOutOfOrder until a valid release. A
// packet of zero frames is dropped by 0.
HRESULT STDMETHODCALLTYPE CaptureClient::ReleaseBuffer(UINT32 framesRead) {
    record("IAudioCaptureClient::ReleaseBuffer");
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (!current_) return kOutOfOrder;
    if (framesRead == 0 && current_->frames > 0) {
        // Nothing read: the same packet comes again.
        queue_.push_front(std::move(*current_));
    } else if (framesRead != current_->frames) {
        return kInvalidSize;  // a capture packet is read whole or not at all
    }
    current_.reset();
    return S_OK;
}

AudioClient::AudioClient(std::uint32_t pid, std::uint32_t mode)
    : ComObject(&engine().audioClientRefs, "IAudioClient::Release", kIidAudioClient),
      pid_(pid),
      mode_(mode) {}

std::shared_ptr<AudioClient> AudioClient::create(std::uint32_t pid, std::uint32_t mode) {
    auto stream = adopt(std::shared_ptr<AudioClient>(new AudioClient(pid, mode)));
    std::lock_guard<std::mutex> lock(engine().mutex);
    addPruned(engine().streams, stream);
    return stream;
}

bool AudioClient::matchesLocked(const Selector& selector) const {
    return matches(selector, pid_, mode_);
}

CaptureRecord AudioClient::recordLocked() const {
    return {pid_, mode_, formatRecord_, started_};
}

// Every call is recorded before it is judged, so refused attempts show up in the engine's records
// too. The stream's own fields change only on success, which lets a caller try again after a
// refusal.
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
    if (format != nullptr) seen.format = formatRecordOf(*format);
    const std::optional<StreamFormat> accepted =
        format != nullptr ? acceptedFormat(*format) : std::nullopt;
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().lastInitialize = seen;
    appendRecordLocked(engine().initializations, seen);
    // The configured failure outranks the stream's own checks, so it is returned even for a stream
    // already initialized.
    if (FAILED(engine().config.initialize)) return engine().config.initialize;
    if (formatRecord_) return kAlreadyInitialized;
    if (format == nullptr) return E_POINTER;
    if ((flags & kStreamFlagNoPersist) != 0) return E_INVALIDARG;
    if (!accepted) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // Doubles as the initialized flag that the other methods test; nothing resets it, so a stream
    // is initialized at most once.
    formatRecord_ = seen.format;
    format_ = *accepted;
    bufferDuration_ = bufferDuration;
    streamFlags_ = flags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::SetEventHandle(HANDLE event) {
    record("IAudioClient::SetEventHandle");
    const HRESULT configured = configSnapshot().setEventHandle;
    if (FAILED(configured)) return configured;
    {
        // The lock is dropped before the handle is resolved and taken again to store the result.
        // The checks still hold then, because a successful Initialize is never undone and its
        // flags never change.
        std::lock_guard<std::mutex> lock(engine().mutex);
        if (!formatRecord_) return AUDCLNT_E_NOT_INITIALIZED;
        if ((streamFlags_ & kStreamFlagEventCallback) == 0) return kEventHandleNotExpected;
    }
    if (event == nullptr) return E_INVALIDARG;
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
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        if (!formatRecord_) return AUDCLNT_E_NOT_INITIALIZED;
    }
    // No other service (IAudioClock, volumes, the session) in process loopback.
    if (!IsEqualIID(riid, kIidAudioCaptureClient)) return E_NOINTERFACE;
    // Every call makes a new client with its own queue, and later clock packets go to the newest
    // one still held. The reference counted by adopt passes to the caller, so there is no AddRef
    // here; the engine's object table keeps the client alive once this local pointer goes. The
    // mutex is free by now because create locks it.
    auto client = CaptureClient::create(shared_from_this());
    *ppv = static_cast<IAudioCaptureClient*>(client.get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::Start() {
    record("IAudioClient::Start");
    Config config;
    StreamFormat format;
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        config = engine().config;
        if (FAILED(config.start)) return config.start;
        if (!formatRecord_) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return kNotStopped;
        started_ = true;
        format = format_;
    }
    // Runs outside the engine mutex: startClock first joins any earlier clock thread, and that
    // thread may need the mutex to finish its period. Without a configured clock no thread runs.
    if (config.clock) startClock(*config.clock, format);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::Stop() {
    record("IAudioClient::Stop");
    bool wasStarted = false;
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        if (!formatRecord_) return AUDCLNT_E_NOT_INITIALIZED;
        wasStarted = std::exchange(started_, false);
    }
    // Also called outside the engine mutex, since the join would otherwise deadlock with a
    // delivery in progress.
    stopClock();
    return wasStarted ? S_OK : S_FALSE;
}

// Packets are dropped if the stream is lost or has no held client. The event is passed back
// through wake rather than set here, so that the caller can set it after releasing the engine
// mutex.
void AudioClient::deliverLocked(std::vector<Packet> packets, std::shared_ptr<SamplesEvent>& wake) {
    if (packets.empty() || lost_) return;
    for (auto found = engine().captureClients.rbegin(); found != engine().captureClients.rend();
         ++found) {
        std::shared_ptr<CaptureClient> client = found->lock();
        // A client whose last outside reference is gone may still be in memory; skipping it lets
        // an older client that is still held receive the packets.
        if (!client || !client->heldLocked() || client->stream().get() != this) continue;
        for (Packet& packet : packets) client->enqueueLocked(std::move(packet));
        wake = samplesEvent_;
        // Counted before the event is set, so the capture thread cannot answer a wake-up that has
        // not been counted yet.
        if (wake) client->noteWakeLocked();
        return;  // `client` goes with the lock still held: the stream outlives it (the clock)
    }
}

// Fills the newest capture client of this stream with what each period of the clock makes.
void AudioClient::runClock(Clock clock, StreamFormat format) {
    EngineThreadScope engineThread;
    const auto startedAt = SteadyClock::now();
    StreamClock streamClock(clock, format, qpcNow());
    std::unique_lock<std::mutex> lock(clockMutex_);
    for (std::uint64_t period = 0; clockRunning_; ++period) {
        // Each deadline is measured from the start and not from the previous wake-up, so delays do
        // not add up: a period handled late is followed by a shorter wait, or none.
        const auto readyAt =
            startedAt +
            std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double, std::milli>(streamClock.readyAtMs(period)));
        // Returns true only when the clock was stopped; a timeout means the period is due. The
        // wait releases clockMutex_, which is what lets stopClock get in.
        if (clockChanged_.wait_until(lock, readyAt, [this] { return !clockRunning_; })) break;
        std::optional<bool> playing;
        {
            std::lock_guard<std::mutex> engineLock(engine().mutex);
            // Tests whether the stream has a setting, not its value: a stream set to false stays
            // false even if the engine-wide setting is true.
            playing = targetPlaying_ ? targetPlaying_ : engine().targetPlaying;
        }
        std::vector<Packet> packets = streamClock.tick(playing);
        std::shared_ptr<SamplesEvent> wake;
        {
            std::lock_guard<std::mutex> engineLock(engine().mutex);
            deliverLocked(std::move(packets), wake);
        }
        if (wake) setSamplesEvent(*wake);
    }
}

void AudioClient::startClock(const Clock& clock, const StreamFormat& format) {
    // Assigning to a std::thread that is still joinable terminates the process, so any earlier
    // thread is taken out first.
    stopClock();
    std::lock_guard<std::mutex> lock(clockMutex_);
    clockRunning_ = true;
    // The thread keeps the stream's memory alive; it ends when the last reference is released.
    clockThread_ =
        std::thread([self = shared_from_this(), clock, format] { self->runClock(clock, format); });
}

// Moving the thread out under the lock leaves it to a single caller to join; repeated calls find
// nothing joinable and return. The join comes after the lock is released, because the clock thread
// must retake clockMutex_ to leave its wait.
void AudioClient::stopClock() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clockRunning_ = false;
        finished = std::move(clockThread_);
    }
    clockChanged_.notify_all();
    if (finished.joinable()) {
        // The clock thread holds a reference to the stream, so the destructor can run on that very
        // thread, and a thread cannot join itself.
        if (finished.get_id() == std::this_thread::get_id()) {
            finished.detach();
        } else {
            finished.join();
        }
    }
}

#ifdef _WIN32
// In process loopback the platform implements none of these (unsupportedCalls, the default);
// otherwise they answer as an endpoint's stream would.
namespace {

// GetBufferSize's answer before the first packet: a number that means nothing.
constexpr UINT32 kMeaninglessBufferSize = 0xCCCCCCCCu;
constexpr REFERENCE_TIME kDefaultPeriod = 100000;  // 10 ms
constexpr REFERENCE_TIME kMinimumPeriod = 30000;   // 3 ms

bool unsupportedCalls() {
    return configSnapshot().unsupportedCalls;
}

}  // namespace

// Succeeds even with unsupportedCalls set, unlike the calls below. Durations count 100 ns units:
// 200000 (20 ms) at 48000 Hz gives 200000 * 48000 / 10000000 = 960 frames. Multiplying first
// matters, as 200000 / 10000000 would round down to 0.
HRESULT STDMETHODCALLTYPE AudioClient::GetBufferSize(UINT32* frames) {
    record("IAudioClient::GetBufferSize");
    if (frames == nullptr) return E_POINTER;
    const bool unsupported = unsupportedCalls();
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (!formatRecord_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = unsupported && !packetHandedOut_
                  ? kMeaninglessBufferSize
                  : static_cast<UINT32>(bufferDuration_ * format_.rate / 10'000'000);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::GetCurrentPadding(UINT32* frames) {
    record("IAudioClient::GetCurrentPadding");
    if (unsupportedCalls()) return E_NOTIMPL;
    if (frames == nullptr) return E_POINTER;
    *frames = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::IsFormatSupported(AUDCLNT_SHAREMODE,
                                                         const WAVEFORMATEX* format,
                                                         WAVEFORMATEX** closest) {
    record("IAudioClient::IsFormatSupported");
    if (unsupportedCalls()) return E_NOTIMPL;
    if (format == nullptr) return E_POINTER;
    // No alternative format is ever suggested, even when the answer is a refusal.
    if (closest != nullptr) *closest = nullptr;
    return acceptedFormat(*format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
}

HRESULT STDMETHODCALLTYPE AudioClient::GetMixFormat(WAVEFORMATEX** format) {
    record("IAudioClient::GetMixFormat");
    if (unsupportedCalls()) return E_NOTIMPL;
    if (format == nullptr) return E_POINTER;
    // Allocated with CoTaskMemAlloc because the caller owns the result and frees it with
    // CoTaskMemFree.
    auto* mix = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    if (mix == nullptr) return E_OUTOFMEMORY;
    // The fields depend on each other: 2 channels of 32 bits make 8 bytes a frame, hence 48000 * 8
    // bytes a second, and 22 is the size of the extensible part after WAVEFORMATEX.
    mix->Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 48000 * 8, 8, 32, 22};
    mix->Samples.wValidBitsPerSample = 32;
    mix->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    mix->SubFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    *format = &mix->Format;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::GetDevicePeriod(REFERENCE_TIME* period,
                                                       REFERENCE_TIME* minimum) {
    record("IAudioClient::GetDevicePeriod");
    if (unsupportedCalls()) return E_NOTIMPL;
    // Either pointer may be null when the caller wants just the other value.
    if (period != nullptr) *period = kDefaultPeriod;
    if (minimum != nullptr) *minimum = kMinimumPeriod;
    return S_OK;
}
#endif

}  // namespace sim
