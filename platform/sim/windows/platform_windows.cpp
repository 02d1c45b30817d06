// On Windows the simulated engine is mmdevapi.dll beside the shipped module: events, waits,
// threads and windows are kernel32's and user32's, so the engine holds only what the add-on
// hands it (the samples event, the completion handler) and counts only its own COM objects.
#include "../engine_core.h"
#include "../platform_hooks.h"
// After windows.h, which the engine's headers bring.
#include <objbase.h>

#include <utility>

namespace sim {

namespace {

// A duplicate of the add-on's event: the engine sets it for as long as the stream lives, the
// way the platform's engine does, whenever the add-on closes its own handle.
class DuplicatedSamplesEvent final : public SamplesEvent {
public:
    explicit DuplicatedSamplesEvent(HANDLE duplicate) : event_(duplicate) {}
    ~DuplicatedSamplesEvent() override { CloseHandle(event_); }
    DuplicatedSamplesEvent(const DuplicatedSamplesEvent&) = delete;
    DuplicatedSamplesEvent& operator=(const DuplicatedSamplesEvent&) = delete;
    void set() override { SetEvent(event_); }

private:
    HANDLE event_;
};

// A handler begun from a single-threaded apartment reaches the engine's thread the way COM
// hands an interface to another apartment: marshaled. An agile handler (the free-threaded
// marshaler) arrives as itself; any other would arrive as a proxy into the caller's blocked
// thread, or not at all.
class MarshaledHandlerHold final : public HandlerHold {
public:
    explicit MarshaledHandlerHold(IStream* stream) : stream_(stream) {}
    ~MarshaledHandlerHold() override {
        if (IActivateAudioInterfaceCompletionHandler* handler = take()) handler->Release();
    }
    MarshaledHandlerHold(const MarshaledHandlerHold&) = delete;
    MarshaledHandlerHold& operator=(const MarshaledHandlerHold&) = delete;

    IActivateAudioInterfaceCompletionHandler* take() override {
        if (stream_ == nullptr) return nullptr;
        void* handler = nullptr;
        // Releases the stream whatever the outcome.
        const HRESULT unmarshaled = CoGetInterfaceAndReleaseStream(
            std::exchange(stream_, nullptr), kIidActivateCompletionHandler, &handler);
        if (FAILED(unmarshaled)) return nullptr;
        return static_cast<IActivateAudioInterfaceCompletionHandler*>(handler);
    }

private:
    IStream* stream_;
};

bool inSingleThreadedApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return false;
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}

}  // namespace

std::shared_ptr<SamplesEvent> holdSamplesEvent(HANDLE handle) {
    HANDLE duplicate = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handle, self, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return std::make_shared<DuplicatedSamplesEvent>(duplicate);
}

bool captureThreadIdle(SamplesEvent*, bool asked) {
    return asked;
}

HRESULT holdHandler(IActivateAudioInterfaceCompletionHandler* handler,
                    std::unique_ptr<HandlerHold>& hold) {
    if (!inSingleThreadedApartment()) {
        hold = std::make_unique<CountedHandlerHold>(handler);
        return S_OK;
    }
    IStream* stream = nullptr;
    const HRESULT marshaled =
        CoMarshalInterThreadInterfaceInStream(kIidActivateCompletionHandler, handler, &stream);
    if (FAILED(marshaled)) return marshaled;
    hold = std::make_unique<MarshaledHandlerHold>(stream);
    return S_OK;
}

std::optional<std::string> callerApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return "none";
    switch (type) {
        case APTTYPE_STA: return "sta";
        case APTTYPE_MAINSTA: return "main-sta";
        case APTTYPE_MTA: return "mta";
        case APTTYPE_NA: return "neutral";
        default: return "none";
    }
}

EngineThreadScope::EngineThreadScope(bool entersMultithreadedApartment) {
    currentThread = Thread::kEngine;
    if (entersMultithreadedApartment) {
        leaveApartment_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }
}

EngineThreadScope::~EngineThreadScope() {
    if (leaveApartment_) CoUninitialize();
}

std::optional<std::int64_t> liveEvents() {
    return std::nullopt;
}

std::optional<std::int64_t> liveThreads() {
    return std::nullopt;
}

void resetPlatform() {}

bool addWindow(std::uint64_t, std::uint32_t) {
    return false;
}

bool failThreadCreation(ThreadFailure) {
    return false;
}

bool failEventCreation(unsigned) {
    return false;
}

bool platformCallsJournaled() {
    return false;
}

std::int64_t qpcNow() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100 ns
    const std::int64_t perSecond = frequency.QuadPart;
    return counter.QuadPart / perSecond * kTicksPerSecond +
           counter.QuadPart % perSecond * kTicksPerSecond / perSecond;
}

}  // namespace sim
