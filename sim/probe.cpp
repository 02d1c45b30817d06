// The probe runs every engine call on a thread of its own, joined before it answers: the
// calling JavaScript thread keeps its COM apartment, and the engine's thread tags stay right
// (a thread that asks for a packet size is taken for a capture thread from then on).
#include "probe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/capture_format.h"
#include "engine_interfaces.h"
#include "platform_handles.h"

#ifdef _WIN32
#include <objbase.h>
#define PROBE_DEVICE_PATH L"VAD\\Process_Loopback"
#else
#define PROBE_DEVICE_PATH u"VAD\\Process_Loopback"
#endif

namespace {

// Both stream flags a capture uses; the event flag must be among them for SetEventHandle in open()
// to be accepted. A streamFlags option replaces the whole value rather than adding to it.
constexpr DWORD kLoopbackEventCallback = 0x00020000 | 0x00040000;
// In units of 100 ns: 2000000 is 200 ms.
constexpr REFERENCE_TIME kBufferDuration = 2000000;
// Bounds the wait in open(), and with it how long the JavaScript thread can stand still for an
// activation that does not complete.
constexpr auto kCompletionWait = std::chrono::seconds(10);
// Ends a drain() whose engine queues packets as fast as they are read; what is left stays queued
// for the next read().
constexpr std::size_t kMostPacketsPerRead = 100000;

// Runs `work` on a thread of its own, in the multithreaded apartment on Windows.
template <typename Work>
void onOwnThread(Work&& work) {
    // The lambda may hold `work` by reference because the join comes before onOwnThread returns.
    // `work` must not touch JavaScript values, which belong to the calling thread, nor let an
    // exception out, which would end the process.
    std::thread([&work] {
#ifdef _WIN32
        // Interface pointers obtained by one such thread are used by later ones. With these
        // threads in the multithreaded apartment, the pointers pass between them without
        // marshalling. CoUninitialize may only answer a CoInitializeEx that succeeded, so the
        // outcome is kept.
        const bool entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
#endif
        work();
#ifdef _WIN32
        if (entered) CoUninitialize();
#endif
    }).join();
}

// An agile completion handler that lets a waiting thread know.
class CompletionHandler final : public IActivateAudioInterfaceCompletionHandler {
public:
    // The new object already counts one reference, the caller's; no AddRef may be added for it.
    // The private constructor and destructor keep the handler on the heap, where Release() can
    // delete it.
    static CompletionHandler* create() { return new CompletionHandler(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        // Answering for the agile interface tells the engine that it may call the handler from
        // whichever thread it likes.
        if (IsEqualIID(riid, sim::kIidUnknown) ||
            IsEqualIID(riid, sim::kIidActivateCompletionHandler) ||
            IsEqualIID(riid, sim::kIidAgileObject)) {
            *ppv = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied out first: once `delete this` has run, references_ can no longer be
        // read. It is atomic because the engine may release its reference on another thread.
        const ULONG remaining = --references_;
        if (remaining == 0) delete this;
        return remaining;
    }
    HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
        {
            // Set under the lock, so that a waiter which has just found completed_ false cannot
            // miss the notification before it sleeps.
            std::lock_guard<std::mutex> lock(mutex_);
            completed_ = true;
        }
        changed_.notify_all();
        return S_OK;
    }
    // Answers true at once if the completion came before the wait, since the predicate is tested
    // first; spurious wake-ups go back to waiting. False means that kCompletionWait ran out.
    bool awaitCompletion() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kCompletionWait, [this] { return completed_; });
    }

private:
    CompletionHandler() = default;
    ~CompletionHandler() = default;
    std::atomic<ULONG> references_{1};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool completed_ = false;
};

// The call that went wrong, by name, and its result; the constructor turns it into the `failure`
// property.
struct Failure {
    std::string step;
    HRESULT hresult;
};

// A packet in plain C++ types, so that drain() can fill it away from the JavaScript thread and
// read() can convert it after the join.
struct ReadPacket {
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 devicePosition = 0;
    UINT64 qpcPosition = 0;
    std::optional<std::vector<BYTE>> data;  // none for silence
};

// Takes the two short names or a GUID in braces, and PCM when the field is absent. For example
// "{0000000a-0002-0003-0405-060708090a0b}" gives Data1 = 10, Data2 = 2, Data3 = 3 and Data4 = 04
// 05 06 07 08 09 0a 0b.
GUID subFormatOf(Napi::Env env, Napi::Value value) {
    if (value.IsUndefined()) return vrin::kSubtypePcm;
    const std::string text = value.ToString().Utf8Value();
    if (text == "pcm") return vrin::kSubtypePcm;
    if (text == "float") return vrin::kSubtypeIeeeFloat;
    unsigned parts[11];
    // Eleven conversions: three for Data1 to Data3 and eight for the bytes of Data4. The widths
    // keep each part within the type it is cast to below.
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &parts[0], &parts[1],
                    &parts[2], &parts[3], &parts[4], &parts[5], &parts[6], &parts[7], &parts[8],
                    &parts[9], &parts[10]) != 11) {
        throw Napi::TypeError::New(env, "format.subFormat is 'pcm', 'float' or a GUID");
    }
    GUID guid;
    guid.Data1 = parts[0];
    guid.Data2 = static_cast<std::uint16_t>(parts[1]);
    guid.Data3 = static_cast<std::uint16_t>(parts[2]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<std::uint8_t>(parts[3 + i]);
    return guid;
}

// Just an absent or undefined field takes the fallback; a 0 that was given is kept, which lets a
// test ask for zero channels or a zero rate.
std::uint32_t fieldOf(Napi::Object object, const char* key, std::uint32_t fallback) {
    Napi::Value value = object.Get(key);
    return value.IsUndefined() ? fallback : value.As<Napi::Number>().Uint32Value();
}

// Exactly the fields given: tests build refused formats as well as accepted ones.
WAVEFORMATEXTENSIBLE formatOf(Napi::Env env, Napi::Object described) {
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof format);
    WAVEFORMATEX& base = format.Format;
    base.wFormatTag = static_cast<WORD>(fieldOf(described, "wFormatTag", 1));
    base.nChannels = static_cast<WORD>(fieldOf(described, "nChannels", 2));
    base.nSamplesPerSec = fieldOf(described, "nSamplesPerSec", 48000);
    base.wBitsPerSample = static_cast<WORD>(fieldOf(described, "wBitsPerSample", 16));
    // The fallbacks from here on are worked out from fields already set, given or not, so the
    // order of these statements matters. With nothing given, 2 channels of 16 bits make a block of
    // 4 bytes, and 48000 blocks make 192000 bytes per second. With nChannels 1 alone, they become
    // 2 and 96000.
    base.nBlockAlign = static_cast<WORD>(
        fieldOf(described, "nBlockAlign", base.nChannels * base.wBitsPerSample / 8));
    base.nAvgBytesPerSec =
        fieldOf(described, "nAvgBytesPerSec", base.nSamplesPerSec * base.nBlockAlign);
    // With 0 the format declares no extension, although the extensible fields below are filled in
    // regardless. A test of an extensible format must give wFormatTag 65534 and cbSize 22 itself.
    base.cbSize = static_cast<WORD>(fieldOf(described, "cbSize", 0));
    format.Samples.wValidBitsPerSample =
        static_cast<WORD>(fieldOf(described, "wValidBitsPerSample", base.wBitsPerSample));
    format.dwChannelMask = fieldOf(described, "dwChannelMask", vrin::speakersOf(base.nChannels));
    format.SubFormat = subFormatOf(env, described.Get("subFormat"));
    return format;
}

class Probe final : public Napi::ObjectWrap<Probe> {
public:
    static Napi::Function define(Napi::Env env) {
        return DefineClass(env, "Probe",
                           {
                               InstanceMethod("read", &Probe::read),
                               InstanceMethod("waitForSamples", &Probe::waitForSamples),
                               InstanceMethod("unsupportedCalls", &Probe::unsupportedCalls),
                               InstanceMethod("close", &Probe::close),
                           });
    }

    // Throws for options it cannot read, but not for an engine call that fails: the object is
    // still built, and `failure` holds the step and its HRESULT, or null. Tests can thus examine
    // refusals as ordinary results.
    explicit Probe(const Napi::CallbackInfo& info) : Napi::ObjectWrap<Probe>(info) {
        Napi::Env env = info.Env();
        if (!info[0].IsObject()) throw Napi::TypeError::New(env, "openProbe(options)");
        Napi::Object options = info[0].As<Napi::Object>();
        const std::uint32_t pid = fieldOf(options, "pid", 0);
        std::uint32_t mode = 0;
        if (!options.Get("mode").IsUndefined()) {
            const std::string name = options.Get("mode").ToString().Utf8Value();
            if (name != "include" && name != "exclude") {
                throw Napi::TypeError::New(env, "probe mode is 'include' or 'exclude'");
            }
            mode = name == "exclude" ? 1 : 0;
        }
        // An absent format becomes an empty object, so that each field takes its fallback.
        const WAVEFORMATEXTENSIBLE format = formatOf(
            env, options.Get("format").IsObject() ? options.Get("format").As<Napi::Object>()
                                                  : Napi::Object::New(env));
        const DWORD flags = fieldOf(options, "streamFlags", kLoopbackEventCallback);
        // Starts unless told otherwise; a given value counts by its JavaScript truth, so 0 and
        // null mean no start.
        const bool start = options.Get("start").IsUndefined() || options.Get("start").ToBoolean();
        // The options have become plain values by now, because open() runs off the JavaScript
        // thread. Capturing them by reference holds because the thread is joined before this
        // statement ends.
        onOwnThread([&] { open(pid, mode, format, flags, start); });
        Napi::Value failure = env.Null();
        if (failure_) {
            Napi::Object described = Napi::Object::New(env);
            described.Set("step", failure_->step);
            described.Set("hresult", failure_->hresult);
            failure = described;
        }
        info.This().As<Napi::Object>().Set("failure", failure);
    }

private:
    // The activation and set-up a capture makes; the first failure is kept.
    void open(std::uint32_t pid, std::uint32_t mode, const WAVEFORMATEXTENSIBLE& format,
              DWORD flags, bool start) {
        // Kept before the first call that can fail; drain() needs it to turn frames into bytes.
        blockAlign_ = format.Format.nBlockAlign;
        // In order: the activation type, here process loopback, the target process, and whether
        // its process tree is included (0) or excluded (1).
        std::uint32_t params[3] = {1, pid, mode};  // AUDIOCLIENT_ACTIVATION_PARAMS
        PROPVARIANT activation;
        std::memset(&activation, 0, sizeof activation);
        activation.vt = VT_BLOB;
        activation.blob.cbSize = sizeof params;
        activation.blob.pBlobData = reinterpret_cast<BYTE*>(params);
        vrin::ComPtr<CompletionHandler> handler;
        *handler.put() = CompletionHandler::create();
        vrin::ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
        if (!step("ActivateAudioInterfaceAsync",
                  ActivateAudioInterfaceAsync(PROBE_DEVICE_PATH, sim::kIidAudioClient, &activation,
                                              handler.get(), operation.put()))) {
            return;
        }
        // The operation's result can be fetched only once the handler has been called. A timeout
        // is reported under the same step name as an activation that completed with an error, with
        // E_FAIL as its result.
        if (!handler->awaitCompletion()) {
            failure_ = Failure{"ActivateCompleted", E_FAIL};
            return;
        }
        // There are two results to check: that of GetActivateResult itself and the activation's
        // own, written here. Starting from E_FAIL keeps a value left unwritten from passing for
        // success.
        HRESULT activated = E_FAIL;
        vrin::ComPtr<IUnknown> unknown;
        if (!step("GetActivateResult", operation->GetActivateResult(&activated, unknown.put())) ||
            !step("ActivateCompleted", activated)) {
            return;
        }
        if (!unknown || !step("QueryInterface", unknown->QueryInterface(sim::kIidAudioClient,
                                                                        audioClient_.putVoid()))) {
            // Without a recorded failure the activation claimed success but handed back no object;
            // a refused QueryInterface has already been recorded by step() and keeps its own
            // HRESULT.
            if (!failure_) failure_ = Failure{"QueryInterface", E_NOINTERFACE};
            return;
        }
        // The order is the platform's: the client must be initialized before it takes the event or
        // gives out its capture service, and an event-driven stream needs its event before Start.
        // The || chain stops at the first refusal. The audio client is kept even then, so
        // unsupportedCalls() can still question it.
        if (!step("IAudioClient::Initialize",
                  audioClient_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0,
                                           &format.Format, nullptr)) ||
            !step("IAudioClient::SetEventHandle", audioClient_->SetEventHandle(event_.get())) ||
            !step("IAudioClient::GetService", audioClient_->GetService(sim::kIidAudioCaptureClient,
                                                                       captureClient_.putVoid()))) {
            return;
        }
        // The result needs no check here: step() has recorded a failure, and nothing follows.
        if (start) step("IAudioClient::Start", audioClient_->Start());
    }

    // Success codes other than S_OK pass too. A later failure would overwrite an earlier one, so
    // open() has to return after the first.
    bool step(const char* name, HRESULT result) {
        if (SUCCEEDED(result)) return true;
        failure_ = Failure{name, result};
        return false;
    }

    // Everything queued, packet by packet, until none is pending or a call fails.
    void drain(std::vector<ReadPacket>& packets, HRESULT& failed) {
        UINT32 pending = 0;
        while (packets.size() < kMostPacketsPerRead) {
            failed = captureClient_->GetNextPacketSize(&pending);
            // An empty queue leaves `failed` a success code, which is how read() tells it from an
            // error.
            if (FAILED(failed) || pending == 0) return;
            BYTE* data = nullptr;
            ReadPacket packet;
            packet.devicePosition = ~0ull;  // the engine must write 0 here
            failed = captureClient_->GetBuffer(&data, &packet.frames, &packet.flags,
                                               &packet.devicePosition, &packet.qpcPosition);
            if (FAILED(failed)) return;
            if ((packet.flags & AUDCLNT_BUFFERFLAGS_SILENT) == 0 && data != nullptr) {
                // Copied before ReleaseBuffer, after which the engine's pointer is no longer
                // valid. With a block of 4 bytes, 480 frames copy 1920 bytes. A silent packet or a
                // null pointer leaves `data` empty, which JavaScript sees as null.
                packet.data.emplace(data, data + packet.frames * blockAlign_);
            }
            // Hands back the whole packet; the next one cannot be fetched while this one is held.
            captureClient_->ReleaseBuffer(packet.frames);
            packets.push_back(std::move(packet));
        }
    }

    // { hresult, packets: [{ frames, flags, devicePosition, qpcPosition, data }] }
    Napi::Value read(const Napi::CallbackInfo& info) {
        Napi::Env env = info.Env();
        // The case after close(), and also when open() failed before it obtained the capture
        // service.
        if (!captureClient_) throw Napi::Error::New(env, "the probe has no capture client");
        std::vector<ReadPacket> packets;
        HRESULT failed = S_OK;
        // The thread fills plain C++ values; the JavaScript objects are made after the join, on
        // the thread that owns them.
        onOwnThread([&] { drain(packets, failed); });
        Napi::Array list = Napi::Array::New(env, packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const ReadPacket& packet = packets[i];
            Napi::Object entry = Napi::Object::New(env);
            entry.Set("frames", static_cast<double>(packet.frames));
            entry.Set("flags", static_cast<double>(packet.flags));
            // A double is exact up to 2^53. If the engine left the position unwritten, drain()'s
            // marker arrives here as 2^64, which a test cannot mistake for 0.
            entry.Set("devicePosition", static_cast<double>(packet.devicePosition));
            entry.Set("qpcPosition", static_cast<double>(packet.qpcPosition));
            entry.Set("data", packet.data ? Napi::Value(Napi::Buffer<BYTE>::Copy(
                                                env, packet.data->data(), packet.data->size()))
                                          : env.Null());
            list.Set(static_cast<std::uint32_t>(i), entry);
        }
        Napi::Object result = Napi::Object::New(env);
        // Success codes are folded into 0. After an error the packets read before it are still
        // returned alongside the HRESULT.
        result.Set("hresult", SUCCEEDED(failed) ? 0 : failed);
        result.Set("packets", list);
        return result;
    }

    // Waits on the calling JavaScript thread itself, so the event loop stands still for up to
    // `ms`. Without an argument it merely tests the event. A timeout and a failed wait both answer
    // false.
    Napi::Value waitForSamples(const Napi::CallbackInfo& info) {
        const DWORD ms = info[0].IsUndefined() ? 0 : info[0].As<Napi::Number>().Uint32Value();
        return Napi::Boolean::New(info.Env(),
                                  WaitForSingleObject(event_.get(), ms) == WAIT_OBJECT_0);
    }

    // The calls the platform leaves unimplemented in process loopback; null where the
    // platform's interface lacks them (the Linux layer).
    Napi::Value unsupportedCalls(const Napi::CallbackInfo& info) {
        Napi::Env env = info.Env();
#ifdef _WIN32
        // Needs just the audio client, so it also works on a probe whose Initialize was refused.
        if (!audioClient_) throw Napi::Error::New(env, "the probe has no audio client");
        Napi::Object answers = Napi::Object::New(env);
        onOwnThread([&] {
            WAVEFORMATEX* mix = nullptr;
            answers_.mixFormat = audioClient_->GetMixFormat(&mix);
            // The platform allocates the format with the COM task allocator and leaves freeing it
            // to the caller; the same goes for `closest` below.
            if (mix != nullptr) CoTaskMemFree(mix);
            // Stereo 16-bit PCM at 48000 Hz: 4 bytes per block, hence 192000 bytes per second.
            WAVEFORMATEX plain = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
            WAVEFORMATEX* closest = nullptr;
            answers_.formatSupported =
                audioClient_->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &plain, &closest);
            if (closest != nullptr) CoTaskMemFree(closest);
            UINT32 padding = 0;
            answers_.padding = audioClient_->GetCurrentPadding(&padding);
            REFERENCE_TIME period = 0;
            REFERENCE_TIME minimum = 0;
            answers_.devicePeriod = audioClient_->GetDevicePeriod(&period, &minimum);
            answers_.bufferSize = audioClient_->GetBufferSize(&answers_.bufferFrames);
        });
        answers.Set("GetMixFormat", answers_.mixFormat);
        answers.Set("IsFormatSupported", answers_.formatSupported);
        answers.Set("GetCurrentPadding", answers_.padding);
        answers.Set("GetDevicePeriod", answers_.devicePeriod);
        Napi::Object bufferSize = Napi::Object::New(env);
        bufferSize.Set("hresult", answers_.bufferSize);
        bufferSize.Set("frames", static_cast<double>(answers_.bufferFrames));
        answers.Set("GetBufferSize", bufferSize);
        return answers;
#else
        return env.Null();
#endif
    }

    // Stops the stream and lets go of everything it holds.
    Napi::Value close(const Napi::CallbackInfo& info) {
        onOwnThread([this] { release(); });
        return info.Env().Undefined();
    }

    // Runs from close() and again from Finalize(); the check skips Stop once the client is gone.
    // The stream is stopped first, the capture service goes before the client it came from, and
    // the event is closed last because the stream signals it.
    void release() {
        if (audioClient_) audioClient_->Stop();
        captureClient_.reset();
        audioClient_.reset();
        event_.close();
    }

    // Covers a probe collected without close(). The collecting thread waits for the release to
    // finish.
    void Finalize(Napi::Env) override {
        onOwnThread([this] { release(); });
    }

#ifdef _WIN32
    struct Answers {
        HRESULT mixFormat = S_OK;
        HRESULT formatSupported = S_OK;
        HRESULT padding = S_OK;
        HRESULT devicePeriod = S_OK;
        HRESULT bufferSize = S_OK;
        UINT32 bufferFrames = 0;
    } answers_;
#endif
    // Empty when every step of open() succeeded.
    std::optional<Failure> failure_;
    std::uint32_t blockAlign_ = 0;
    // Made along with the object, so it exists when open() hands it to the audio client. Declared
    // before the two clients, it is also destroyed after them.
    vrin::UniqueEvent event_ = vrin::UniqueEvent::createAutoReset();
    vrin::ComPtr<IAudioClient> audioClient_;
    vrin::ComPtr<IAudioCaptureClient> captureClient_;
};

}  // namespace

// Exports the class itself, so JavaScript makes a probe with `new`.
void addProbe(Napi::Env env, Napi::Object exports) {
    exports.Set("Probe", Probe::define(env));
}
