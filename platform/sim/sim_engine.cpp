// A simulated Windows audio engine behind the Linux platform layer. It behaves like the
// platform where the add-on relies on it (activation completed on an engine thread, packets
// handed out in order and valid until ReleaseBuffer, auto-reset events, counted references)
// and lets tests inject failures and watch every call.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "interface_ids.h"
#include "sim_control.h"
#include "win32_layer.h"

using SteadyClock = std::chrono::steady_clock;

namespace sim {
namespace {

// Answers the Win32 calls and COM interfaces the add-on uses. ActivateAudioInterfaceAsync has a
// thread hand an Operation to the handler; from it comes an AudioClient and then a CaptureClient,
// whose queue pushPackets or the stream's clock thread fills before the samples event is set. All
// share one Engine, whose mutex is not recursive: record(), findHandle() and AddRef() take it
// themselves and must be called without it. The clock thread takes clockMutex_ first and the
// engine mutex second, so clocks are stopped without the engine mutex held. The tag here labels
// journal entries; an unmarked thread counts as kJs.
thread_local Thread currentThread = Thread::kJs;

// The top bit is clear, so FAILED() does not catch this code and a reader has to compare for it.
constexpr HRESULT kBufferEmpty = 0x08890001;  // AUDCLNT_S_BUFFER_EMPTY, a success code
// Once the journal holds this many entries, further ones are dropped and the earliest are kept.
constexpr std::size_t kJournalLimit = 4'000'000;
// Half of the 16-bit full scale, 16383.5, so the rounded samples stay within -16384 and 16384 and
// fit an int16.
constexpr double kToneAmplitude = 0.5 * 32767.0;

bool sameIid(REFIID a, REFIID b) {
    return IsEqualIID(a, b);
}
constexpr const IID& kIidUnknown = IID_IUnknown;
constexpr const IID& kIidAudioClient = IID_IAudioClient;
constexpr const IID& kIidActivateOperation = IID_IActivateAudioInterfaceAsyncOperation;
constexpr const IID& kIidAudioCaptureClient = IID_IAudioCaptureClient;

std::string iidText(const GUID& g) {
    // The text takes 38 characters: 32 hex digits, four hyphens and two braces. With the
    // terminator that is 39, which fits.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string utf8FromUtf16(const char16_t* text) {
    std::string out;
    // A null pointer gives an empty string.
    for (; text != nullptr && *text != 0; ++text) {
        char32_t c = *text;
        // Joins a surrogate pair into one code point: D83D DE00 gives 10000 + (3D << 10) + 200 =
        // 1F600, all in hex, written below as F0 9F 98 80. Looking at text[1] stays inside the
        // string, since text[0] is not the terminator. A surrogate without its partner is encoded
        // as a three-byte value.
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The defaults make every step succeed without delay. hresult is used only by the activation modes
// that fail, and lateMs replaces completionDelayMs when the mode is kLate.
struct Config {
    Activation activation = Activation::kComplete;
    HRESULT hresult = E_FAIL;
    double lateMs = 3500;
    double completionDelayMs = 0;
    HRESULT initialize = S_OK;
    HRESULT setEventHandle = S_OK;
    HRESULT getService = S_OK;
    HRESULT start = S_OK;
    std::optional<sim::Clock> clock;
};

}  // namespace
}  // namespace sim

// The engine's event object: what a HANDLE points at.
struct HandleObject {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
    bool manualReset = false;
    int captureWaiters = 0;  // capture threads blocked in a wait on it

    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            signalled = true;
        }
        // All waiters wake, but on an auto-reset event the first to get the mutex clears the
        // signal; the others find it false and go on waiting.
        changed.notify_all();
    }
    DWORD wait(DWORD milliseconds, bool byCaptureThread) {
        std::unique_lock<std::mutex> lock(mutex);
        if (byCaptureThread) ++captureWaiters;
        const auto isSet = [this] { return signalled; };
        bool got = true;
        // INFINITE needs its own branch: taken as a number of milliseconds it would be a timeout
        // of about 49.7 days.
        if (milliseconds == INFINITE) {
            changed.wait(lock, isSet);
        } else {
            got = changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet);
        }
        // The signal is used up under the same lock that saw it, so one set() lets one waiter
        // through an auto-reset event. A timeout leaves the state as it is.
        if (got && !manualReset) signalled = false;
        if (byCaptureThread) --captureWaiters;
        return got ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    bool idleWaiter() {
        std::lock_guard<std::mutex> lock(mutex);
        // A waiter that has been signalled but has not woken yet still counts in captureWaiters.
        // Checking the signal as well keeps it from being taken for idle.
        return captureWaiters > 0 && !signalled;
    }
};

namespace sim {
namespace {

class AudioClient;
class CaptureClient;

// Engine-wide state. One mutex guards it; it is never held while calling into the add-on or
// while blocking.
struct Engine {
    std::mutex mutex;
    Config config;
    std::vector<JournalEntry> journal;
    std::map<std::uint64_t, DWORD> windows;
    std::unordered_map<HandleObject*, std::shared_ptr<HandleObject>> handles;
    // Keyed by the interface pointer that was handed out. The entry owns the object while the
    // add-on has references, which is why raw pointers can be given to it; the last Release
    // removes the entry.
    std::unordered_map<void*, std::shared_ptr<void>> objects;  // COM objects with references
    // The newest capture client, the one that pushed packets, signals and the clock go to. Being
    // weak, it does not keep a released client alive.
    std::weak_ptr<CaptureClient> activeCaptureClient;
    std::optional<HRESULT> failNextPacketSize;
    std::optional<HRESULT> failGetBuffer;
    std::optional<ActivationRecord> lastActivation;
    std::optional<InitializeRecord> lastInitialize;
    std::int64_t audioClientRefs = 0;
    std::int64_t captureClientRefs = 0;
    std::int64_t operationRefs = 0;
    std::atomic<std::int64_t> threads{0};
    std::atomic<bool> journaling{true};
    std::atomic<SteadyClock::rep> lastSamplesEventSet{0};

    // Completions still to deliver; reset() and process end cancel them.
    std::mutex completionsMutex;
    std::condition_variable completionsChanged;
    // Raised by every cancel. A completion thread remembers the value it started with and drops
    // its delivery once the two differ, so activations made after a reset are not affected by it.
    std::uint64_t completionEpoch = 0;
    struct CompletionThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<CompletionThread> completionThreads;
    // Handlers of kNever activations. Each entry holds one reference, given back by
    // cancelCompletions().
    std::vector<IActivateAudioInterfaceCompletionHandler*> neverCompleted;

    void cancelCompletions();
    // Takes the threads whose completion is over, for a join outside the lock.
    std::vector<std::thread> takeFinishedCompletionsLocked();
};

Engine& engine() {
    // Never destroyed: threads of the add-on and of the engine may still call in at exit.
    static Engine* const instance = new Engine();
    return *instance;
}

void record(const char* op) {
    Engine& e = engine();
    if (!e.journaling.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(e.mutex);
    if (e.journal.size() < kJournalLimit) e.journal.push_back({op, currentThread});
}

Config configSnapshot() {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    return e.config;
}

// Every samples event the engine sets goes through here, so benchmarks know when it was set.
void setSamplesEvent(HandleObject& event) {
    engine().lastSamplesEventSet.store(SteadyClock::now().time_since_epoch().count());
    event.set();
}

// The shared pointer keeps the event alive for the caller even if another thread closes the handle
// meanwhile. An unknown or closed handle gives null.
std::shared_ptr<HandleObject> findHandle(HANDLE handle) {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    auto found = e.handles.find(handle);
    return found == e.handles.end() ? nullptr : found->second;
}

// Base of the engine's COM objects: a counted reference per holder outside the engine; the
// engine keeps the memory alive (shared_ptr) while its own threads still use an object.
template <typename Interface>
class ComObject : public Interface {
public:
    // Answers IUnknown and ownIid, the one interface each engine object offers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (sameIid(riid, kIidUnknown) || sameIid(riid, *ownIid_)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Answers IUnknown and ownIid, the one interface each engine object offers.
    ULONG STDMETHODCALLTYPE AddRef() override {
        std::lock_guard<std::mutex> lock(engine().mutex);
        // The counter is shared by all objects that were given the same one, so live() sees the
        // total of their references. The object's own count changes under the same lock.
        ++*counter_;
        return ++references_;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        record(releaseName_);
        // Declared outside the locked block so that the object is destroyed after the mutex is
        // free. An AudioClient's destructor may join its clock thread, and that thread takes the
        // engine mutex.
        std::shared_ptr<void> last;
        ULONG remaining = 0;
        {
            std::lock_guard<std::mutex> lock(engine().mutex);
            // A surplus Release on an object whose memory the engine still holds answers 0 and
            // leaves the counters alone, so they cannot go negative. The call is journaled all the
            // same.
            if (references_ == 0) return 0;
            --*counter_;
            remaining = --references_;
            if (remaining == 0) {
                auto found = engine().objects.find(this);
                if (found != engine().objects.end()) {
                    last = std::move(found->second);
                    engine().objects.erase(found);
                }
            }
        }
        // Runs without the mutex because an override may join a thread that needs it. `last` still
        // keeps the object's memory at this point.
        if (remaining == 0) onLastRelease();
        return remaining;  // `last` may destroy this object on the way out
    }

protected:
    ComObject(std::int64_t* counter, const char* releaseName, const IID& ownIid)
        : counter_(counter), releaseName_(releaseName), ownIid_(&ownIid) {}
    virtual ~ComObject() = default;
    virtual void onLastRelease() {}

    // Registers a new object with one reference, handed out to the add-on.
    template <typename T>
    static std::shared_ptr<T> adopt(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(engine().mutex);
        // The first reference is set directly, without AddRef, because the mutex is already held.
        // It belongs to whoever receives the raw pointer.
        object->references_ = 1;
        ++*object->counter_;
        engine().objects[static_cast<Interface*>(object.get())] = object;
        return object;
    }

private:
    std::int64_t* counter_;
    const char* releaseName_;
    const IID* ownIid_;
    ULONG references_ = 0;
};

class CaptureClient final : public ComObject<IAudioCaptureClient> {
public:
    static std::shared_ptr<CaptureClient> create(std::shared_ptr<AudioClient> stream) {
        // adopt() locks and unlocks the engine mutex itself, so it has to finish before the lock
        // below is taken.
        auto client = adopt(std::shared_ptr<CaptureClient>(new CaptureClient(std::move(stream))));
        std::lock_guard<std::mutex> lock(engine().mutex);
        engine().activeCaptureClient = client;
        return client;
    }

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        record("IAudioCaptureClient::GetNextPacketSize");
        std::lock_guard<std::mutex> lock(engine().mutex);
        // The exchange takes the injected failure out, so it hits one call only. It is looked at
        // before the argument check and leaves the queue as it is.
        if (auto failure = std::exchange(engine().failNextPacketSize, std::nullopt)) {
            return *failure;
        }
        if (frames == nullptr) return E_POINTER;
        // The zero-frame anomaly is announced with a size all the same.
        *frames = queue_.empty() ? 0 : (queue_.front().frames == 0 ? 1 : queue_.front().frames);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*,
                                        UINT64*) override {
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
        // The packet moves out of the queue into current_, so the data pointer stays valid while
        // more packets are queued. The two position arguments are not written.
        current_ = std::move(queue_.front());
        queue_.pop_front();
        *data = current_->bytes.empty() ? nullptr : current_->bytes.data();
        *frames = current_->frames;
        *flags = current_->silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override {
        record("IAudioCaptureClient::ReleaseBuffer");
        std::lock_guard<std::mutex> lock(engine().mutex);
        // Frees the bytes that GetBuffer handed out. The frame count is ignored: a packet is
        // always given back whole.
        current_.reset();
        return S_OK;
    }

    // Engine side, under the engine mutex.
    void enqueueLocked(Packet packet) { queue_.push_back(std::move(packet)); }
    // A packet that is handed out but not released still counts, so drained() stays false while
    // the reader works on it.
    bool emptyLocked() const { return queue_.empty() && !current_; }
    void clearLocked() { queue_.clear(); }
    std::shared_ptr<AudioClient> stream() const { return stream_; }

private:
    explicit CaptureClient(std::shared_ptr<AudioClient> stream)
        : ComObject(&engine().captureClientRefs, "IAudioCaptureClient::Release",
                    kIidAudioCaptureClient),
          stream_(std::move(stream)) {}

    std::shared_ptr<AudioClient> stream_;  // the engine's own link, not a counted reference
    std::deque<Packet> queue_;
    std::optional<Packet> current_;  // handed out by GetBuffer, valid until ReleaseBuffer
};

class AudioClient final : public ComObject<IAudioClient>,
                          public std::enable_shared_from_this<AudioClient> {
public:
    static std::shared_ptr<AudioClient> create() {
        return adopt(std::shared_ptr<AudioClient>(new AudioClient()));
    }
    ~AudioClient() override { stopClock(); }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode, DWORD flags,
                                         REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                                         const WAVEFORMATEX* format,
                                         const GUID* sessionGuid) override {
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
        // The call is recorded before the answer is chosen, so lastInitialize() shows the
        // arguments of a failing call too.
        std::lock_guard<std::mutex> lock(engine().mutex);
        engine().lastInitialize = seen;
        return engine().config.initialize;
    }

    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
        record("IAudioClient::SetEventHandle");
        // Looked up before the lock because findHandle() takes the same mutex. The stream then
        // shares ownership of the event, so closing the handle does not take it away from the
        // engine. For an unknown handle null is stored, and later sets are skipped.
        std::shared_ptr<HandleObject> found = findHandle(event);
        std::lock_guard<std::mutex> lock(engine().mutex);
        if (FAILED(engine().config.setEventHandle)) return engine().config.setEventHandle;
        samplesEvent_ = found;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override {
        record("IAudioClient::GetService");
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // The configured failure comes before the interface check, so it is answered for any
        // interface.
        const HRESULT configured = configSnapshot().getService;
        if (FAILED(configured)) return configured;
        if (!sameIid(riid, kIidAudioCaptureClient)) return E_NOINTERFACE;
        // The local pointer ends with this method. What keeps the client alive for the caller is
        // the reference and the map entry made by adopt().
        auto client = CaptureClient::create(shared_from_this());
        *ppv = static_cast<IAudioCaptureClient*>(client.get());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        record("IAudioClient::Start");
        // Works on a copy because startClock() must run without the engine mutex: it first joins a
        // clock that may be running, and that clock takes the mutex.
        const Config config = configSnapshot();
        if (FAILED(config.start)) return config.start;
        if (config.clock) startClock(*config.clock);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        record("IAudioClient::Stop");
        stopClock();
        return S_OK;
    }

    std::shared_ptr<HandleObject> samplesEventLocked() const { return samplesEvent_; }
    void stopClock();

protected:
    // The destructor alone would not end a running clock: the clock thread holds a shared pointer
    // to this stream, so the destructor cannot run before the thread ends. Stopping here breaks
    // that circle, even if a capture client of the stream is still held.
    void onLastRelease() override { stopClock(); }

private:
    AudioClient()
        : ComObject(&engine().audioClientRefs, "IAudioClient::Release", kIidAudioClient) {}
    void startClock(sim::Clock clock);
    void runClock(sim::Clock clock);

    std::shared_ptr<HandleObject> samplesEvent_;
    std::mutex clockMutex_;
    std::condition_variable clockChanged_;
    bool clockRunning_ = false;
    std::thread clockThread_;
};

// Fills the capture client that belongs to this stream with one tone packet per period.
void AudioClient::runClock(sim::Clock clock) {
    currentThread = Thread::kEngine;
    const auto period = std::chrono::duration<double, std::milli>(clock.periodMs);
    // The stream is taken as 48 kHz, 48 frames per millisecond: a 10 ms period gives 480 frames,
    // or 1920 bytes at two 16-bit channels.
    const auto framesPerPacket = static_cast<std::uint32_t>(std::lround(48.0 * clock.periodMs));
    double phase = 0;
    // The phase advance per frame. At 440 Hz it is about 0.0576 radians, so a 480-frame packet
    // holds 4.4 cycles and the phase has to carry over for the tone to run on without a jump.
    const double step = 2.0 * M_PI * clock.toneHz / 48000.0;
    auto next = SteadyClock::now();
    std::unique_lock<std::mutex> lock(clockMutex_);
    while (clockRunning_) {
        // Deadlines are added up from the start time instead of measured from now, so the time
        // spent on a packet does not accumulate as drift. After a delay, the overdue packets
        // follow at once until the clock has caught up.
        next += std::chrono::duration_cast<SteadyClock::duration>(period);
        // The wait gives up clockMutex_, which lets stopClock() change the flag; a true answer
        // means stopped, not that the period is over.
        if (clockChanged_.wait_until(lock, next, [this] { return !clockRunning_; })) break;
        Packet packet;
        packet.frames = framesPerPacket;
        packet.bytes.resize(static_cast<std::size_t>(framesPerPacket) * 4);
        for (std::uint32_t f = 0; f < framesPerPacket; ++f) {
            const auto value =
                static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
            phase += step;
            // The same sample goes to both channels of the frame.
            std::memcpy(&packet.bytes[f * 4], &value, 2);
            std::memcpy(&packet.bytes[f * 4 + 2], &value, 2);
        }
        // Keeps the phase small on long runs, where a growing value would cost sin() precision.
        phase = std::fmod(phase, 2.0 * M_PI);
        std::shared_ptr<HandleObject> event;
        std::shared_ptr<CaptureClient> client;
        {
            std::lock_guard<std::mutex> engineLock(engine().mutex);
            client = engine().activeCaptureClient.lock();
            // Only the newest capture client is fed, and only by its own stream. For any other
            // stream the packet is dropped while its tone runs on.
            if (client && client->stream().get() == this) {
                client->enqueueLocked(std::move(packet));
                event = samplesEvent_;
            }
        }
        if (event) setSamplesEvent(*event);
    }
}

void AudioClient::startClock(sim::Clock clock) {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier clock is
    // joined first. A second Start thus replaces the clock.
    stopClock();
    std::lock_guard<std::mutex> lock(clockMutex_);
    // Set before the thread exists and under clockMutex_, which the thread takes first; otherwise
    // it could read false and end at once.
    clockRunning_ = true;
    // The thread keeps the stream's memory alive; it ends when the last reference is released.
    clockThread_ = std::thread([self = shared_from_this(), clock] { self->runClock(clock); });
}

void AudioClient::stopClock() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clockRunning_ = false;
        // Moving the thread out under the lock means that of two callers only one gets it to join.
        // The join itself happens after unlocking, because the clock thread needs clockMutex_ to
        // see the flag and leave. Without a clock nothing is left to join.
        finished = std::move(clockThread_);
    }
    clockChanged_.notify_all();
    if (finished.joinable()) {
        // A thread cannot join itself, so on the clock's own thread it is detached and ends when
        // its loop sees the flag.
        if (finished.get_id() == std::this_thread::get_id()) {
            finished.detach();
        } else {
            finished.join();
        }
    }
}

// An activated interface that is no audio client.
class PlainUnknown final : public ComObject<IUnknown> {
public:
    static std::shared_ptr<PlainUnknown> create() {
        return adopt(std::shared_ptr<PlainUnknown>(new PlainUnknown()));
    }

private:
    // Counted together with the audio clients, so live() reports an unreleased one under
    // audioClients.
    PlainUnknown() : ComObject(&engine().audioClientRefs, "IUnknown::Release", kIidUnknown) {}
};

class Operation final : public ComObject<IActivateAudioInterfaceAsyncOperation> {
public:
    static std::shared_ptr<Operation> create(const Config& config) {
        return adopt(std::shared_ptr<Operation>(new Operation(config)));
    }
    HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* result, IUnknown** activated) override {
        record("IActivateAudioInterfaceAsyncOperation::GetActivateResult");
        if (result == nullptr || activated == nullptr) return E_POINTER;
        *result = S_OK;
        *activated = nullptr;
        switch (config_.activation) {
            // A client is handed out although the call answers a failure. It carries a reference
            // like any other and stays in the live count until it is released.
            case Activation::kQueryFails:
                *activated = static_cast<IAudioClient*>(AudioClient::create().get());
                return config_.hresult;
            // The call itself succeeds here; the failure is in *result, and no interface comes
            // with it.
            case Activation::kActivationFails: *result = config_.hresult; return S_OK;
            case Activation::kNoInterface: return S_OK;
            case Activation::kNotAudioClient:
                *activated = PlainUnknown::create().get();
                return S_OK;
            // Covers the modes that differ only in when, or whether, the completion comes. Each
            // call makes a new AudioClient with its own reference.
            default:
                *activated = static_cast<IAudioClient*>(AudioClient::create().get());
                return S_OK;
        }
    }

private:
    explicit Operation(const Config& config)
        : ComObject(&engine().operationRefs, "IActivateAudioInterfaceAsyncOperation::Release",
                    kIidActivateOperation),
          config_(config) {}
    // The settings as they were at activation, so a later configure() does not change what this
    // operation answers. The clients it makes read the current settings.
    Config config_;
};

void deliverCompletion(IActivateAudioInterfaceCompletionHandler* handler,
                       std::shared_ptr<Operation> operation, double delayMs, std::uint64_t epoch,
                       std::shared_ptr<std::atomic<bool>> finished) {
    currentThread = Thread::kEngine;
    Engine& e = engine();
    // Sets the flag on every way out, after the handler has been released. From then on the thread
    // can be joined with almost no wait.
    struct MarkFinished {
        std::atomic<bool>& flag;
        ~MarkFinished() { flag.store(true); }
    } markFinished{*finished};
    {
        std::unique_lock<std::mutex> lock(e.completionsMutex);
        const auto until =
            SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double, std::milli>(delayMs));
        // Ends early when the epoch changes, so a reset does not sit out a long delay. The check
        // of the epoch afterwards tells the two endings apart.
        e.completionsChanged.wait_until(lock, until, [&] { return e.completionEpoch != epoch; });
        if (e.completionEpoch != epoch) {
            lock.unlock();
            handler->Release();  // dropped by reset(): never delivered
            return;
        }
    }
    record("ActivateCompleted");
    // Called with no lock held, since the add-on's handler calls back into the engine. The shared
    // pointer keeps the operation alive even if the add-on has released it already.
    handler->ActivateCompleted(operation.get());
    handler->Release();
}

void Engine::cancelCompletions() {
    std::vector<CompletionThread> threads;
    std::vector<IActivateAudioInterfaceCompletionHandler*> dropped;
    {
        std::lock_guard<std::mutex> lock(completionsMutex);
        // Changed under the mutex that the waiting threads use, so none can check the old epoch
        // and then miss the notification.
        ++completionEpoch;
        threads.swap(completionThreads);
        dropped.swap(neverCompleted);
    }
    completionsChanged.notify_all();
    // Joined without the lock, because a waking thread needs it to return from its wait. A
    // completion already being delivered runs to its end first, so this must not be called from a
    // completion thread.
    for (CompletionThread& completion : threads) completion.thread.join();
    for (auto* handler : dropped) handler->Release();
}

std::vector<std::thread> Engine::takeFinishedCompletionsLocked() {
    std::vector<std::thread> finished;
    auto running = completionThreads.begin();
    for (auto& completion : completionThreads) {
        if (completion.finished->load()) {
            finished.push_back(std::move(completion.thread));
        } else {
            // Moves the threads still running to the front. For [done, running, done], the first
            // and third go to `finished`, the second moves to slot 0 and the last two slots are
            // erased. The target slot has been moved from by then, so no joinable thread is
            // overwritten; the check prevents a move onto itself, which would end the process.
            if (&*running != &completion) *running = std::move(completion);
            ++running;
        }
    }
    completionThreads.erase(running, completionThreads.end());
    return finished;
}

// Call it with the engine mutex held and a `client` declared outside the locked block, so that a
// last reference is dropped after unlocking. The answer is null without a live client or without
// an event on its stream.
std::shared_ptr<HandleObject> activeSamplesEventLocked(std::shared_ptr<CaptureClient>& client) {
    client = engine().activeCaptureClient.lock();
    return client ? client->stream()->samplesEventLocked() : nullptr;
}

}  // namespace

const char* threadName(Thread thread) {
    switch (thread) {
        case Thread::kJs: return "js";
        case Thread::kCapture: return "capture";
        case Thread::kEngine: return "engine";
    }
    return "js";
}

void reset() {
    Engine& e = engine();
    // Goes first and without the engine mutex: the completions it waits for take that mutex and
    // write to the journal, which is cleared below.
    e.cancelCompletions();
    std::vector<std::shared_ptr<AudioClient>> streams;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.config = Config{};
        e.journaling.store(true);
        e.journal.clear();
        e.windows.clear();
        e.failNextPacketSize.reset();
        e.failGetBuffer.reset();
        e.lastActivation.reset();
        e.lastInitialize.reset();
        if (auto client = e.activeCaptureClient.lock()) {
            client->clearLocked();
            // Holds the stream past the locked block, so its clock can be stopped once the mutex
            // is free. Objects, handles and reference counts stay, as the add-on may still hold
            // them.
            streams.push_back(client->stream());
        }
    }
    for (auto& stream : streams) stream->stopClock();
}

void addWindow(std::uint64_t handle, std::uint32_t processId) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    engine().windows[handle] = processId;
}

void configure(const ConfigChange& change) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    Config& c = engine().config;
    if (change.activation) c.activation = *change.activation;
    if (change.hresult) c.hresult = *change.hresult;
    if (change.lateMs) c.lateMs = *change.lateMs;
    if (change.completionDelayMs) c.completionDelayMs = *change.completionDelayMs;
    if (change.initialize) c.initialize = *change.initialize;
    if (change.setEventHandle) c.setEventHandle = *change.setEventHandle;
    if (change.getService) c.getService = *change.getService;
    if (change.start) c.start = *change.start;
    // The clock setting is read in Start, so a change does not touch a clock that is already
    // running.
    if (change.clock) c.clock = *change.clock;
}

void pushPackets(std::vector<Packet> packets) {
    std::shared_ptr<HandleObject> event;
    std::shared_ptr<CaptureClient> client;  // outlives the lock: its end may join a clock
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        event = activeSamplesEventLocked(client);
        if (!client) throw NoCaptureClient();
        // All packets go in under one lock and the event is set once afterwards. Three packets
        // make a single wake, so the reader has to empty the queue each time.
        for (Packet& packet : packets) client->enqueueLocked(std::move(packet));
    }
    if (event) setSamplesEvent(*event);
}

void failNext(CaptureOp op, std::int32_t hresult) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    // Each operation has one slot: a second call before the failure is used replaces the first.
    if (op == CaptureOp::kGetNextPacketSize) {
        engine().failNextPacketSize = hresult;
    } else {
        engine().failGetBuffer = hresult;
    }
}

void signal() {
    std::shared_ptr<HandleObject> event;
    std::shared_ptr<CaptureClient> client;
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        event = activeSamplesEventLocked(client);
    }
    // Sets the event without queuing anything, so a reader that wakes may find no packet.
    if (event) setSamplesEvent(*event);
}

bool drained() {
    Engine& e = engine();
    std::shared_ptr<HandleObject> event;
    std::shared_ptr<CaptureClient> client;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        event = activeSamplesEventLocked(client);
        if (client && !client->emptyLocked()) return false;
    }
    // With no capture thread left, nothing will wait on the event again, so an empty queue is
    // enough.
    if (e.threads.load() == 0) return true;
    // An empty queue alone does not show that the thread has finished with the last packet; being
    // back in its wait does.
    return event && event->idleWaiter();
}

std::vector<JournalEntry> journal() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().journal;
}

Live live() {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    Live now;
    // Counts open handles. An event that was closed but is still used by a stream or a waiter is
    // not included.
    now.events = static_cast<std::int64_t>(e.handles.size());
    now.audioClients = e.audioClientRefs;
    now.captureClients = e.captureClientRefs;
    now.operations = e.operationRefs;
    now.threads = e.threads.load();
    return now;
}

std::optional<ActivationRecord> lastActivation() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().lastActivation;
}

std::optional<InitializeRecord> lastInitialize() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().lastInitialize;
}

SteadyClock::time_point lastSamplesEventSet() {
    // The engine stores a bare tick count so that it fits an atomic; here it becomes a time point
    // of the same clock again.
    return SteadyClock::time_point(SteadyClock::duration(engine().lastSamplesEventSet.load()));
}

void setJournaling(bool on) {
    engine().journaling.store(on);
}

}  // namespace sim

using sim::engine;
using sim::record;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) {
    record("CoInitializeEx");
    return S_OK;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    record("CreateEventA");
    auto event = std::make_shared<HandleObject>();
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    std::lock_guard<std::mutex> lock(engine().mutex);
    // The map owns the event until CloseHandle, and the raw pointer serves as the handle.
    engine().handles[event.get()] = event;
    return event.get();
}

BOOL WINAPI SetEvent(HANDLE handle) {
    record("SetEvent");
    std::shared_ptr<HandleObject> event = sim::findHandle(handle);
    if (!event) return FALSE;
    event->set();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    record("WaitForSingleObject");
    std::shared_ptr<HandleObject> event = sim::findHandle(handle);
    if (!event) return WAIT_FAILED;
    // Blocks without the engine mutex, on an event kept alive by the local pointer. Only waits of
    // capture threads are counted, because drained() asks about those.
    return event->wait(milliseconds, sim::currentThread == sim::Thread::kCapture);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    record("CloseHandle");
    std::lock_guard<std::mutex> lock(engine().mutex);
    // Closing removes the map's ownership only; a thread still waiting keeps the event until it
    // returns. A second close finds no entry and answers FALSE.
    return engine().handles.erase(handle) == 1 ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    record("GetWindowThreadProcessId");
    std::lock_guard<std::mutex> lock(engine().mutex);
    auto found = engine().windows.find(reinterpret_cast<std::uintptr_t>(window));
    // For an unknown window the answer is 0 and *processId is not written. A known one answers 1
    // in place of a real thread id.
    if (found == engine().windows.end()) return 0;
    if (processId != nullptr) *processId = found->second;
    return 1;
}

HRESULT WINAPI ActivateAudioInterfaceAsync(LPCWSTR path, REFIID riid, PROPVARIANT* params,
                                           IActivateAudioInterfaceCompletionHandler* handler,
                                           IActivateAudioInterfaceAsyncOperation** operation) {
    record("ActivateAudioInterfaceAsync");
    sim::ActivationRecord seen;
    seen.devicePath = sim::utf8FromUtf16(path);
    seen.iid = sim::iidText(riid);
    if (params != nullptr) {
        seen.vt = params->vt;
        if (params->vt == VT_BLOB && params->blob.pBlobData != nullptr) {
            // Copies the bytes, so the record does not depend on the caller's blob after the call.
            seen.params.assign(params->blob.pBlobData,
                               params->blob.pBlobData + params->blob.cbSize);
        }
    }
    sim::Engine& e = engine();
    sim::Config config;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        // Recorded before the refusal and the argument checks, so those calls show up in
        // lastActivation() too.
        e.lastActivation = seen;
        config = e.config;
    }
    // A refusal is immediate: no operation is made, the handler gets no reference and no
    // completion follows.
    if (config.activation == sim::Activation::kRefuse) return config.hresult;
    if (handler == nullptr || operation == nullptr) return E_POINTER;
    // *operation is written before the completion thread starts, so the pointer is in place even
    // if the handler runs before this call returns.
    auto created = sim::Operation::create(config);
    *operation = created.get();
    handler->AddRef();  // the engine's reference, until the completion has been delivered
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(e.completionsMutex);
        finished = e.takeFinishedCompletionsLocked();
        if (config.activation == sim::Activation::kNever) {
            e.neverCompleted.push_back(handler);
        } else {
            const double delay = config.activation == sim::Activation::kLate
                                     ? config.lateMs
                                     : config.completionDelayMs;
            auto done = std::make_shared<std::atomic<bool>>(false);
            // The thread needs completionsMutex before its wait and so pauses until this block
            // ends. The epoch is read under the same lock, so a cancel comes either wholly before
            // or wholly after this activation.
            e.completionThreads.push_back({std::thread(sim::deliverCompletion, handler, created,
                                                       delay, e.completionEpoch, done),
                                           done});
        }
    }
    // Completions that are over are joined here, so they do not pile up between resets; a
    // std::thread destroyed unjoined would end the process.
    for (std::thread& thread : finished) thread.join();
    return S_OK;
}

}  // extern "C"

std::thread engineStartThread(void (*entry)()) {
    record("thread:create");
    sim::Engine& e = engine();
    // Raised before the thread exists, so drained() cannot see zero while one is starting. If the
    // creation throws, the handler below takes it back.
    e.threads.fetch_add(1);
    try {
        return std::thread([entry, &e] {
            // The tag marks the thread's journal entries and makes its waits count for drained(),
            // so it is set before any code of the add-on runs.
            sim::currentThread = sim::Thread::kCapture;
            entry();
            e.threads.fetch_sub(1);
        });
    } catch (...) {
        e.threads.fetch_sub(1);
        throw;
    }
}

void engineJoinThread(std::thread& thread) {
    thread.join();
    // Written after the join, so every entry of the ended thread comes before it in the journal.
    record("thread:join");
}
