// On Windows the simulated engine is mmdevapi.dll beside the shipped module: events, waits,
// threads and windows are kernel32's and user32's, so the engine holds only what the add-on
// hands it (the samples event, the completion handler) and counts only its own COM objects.
// Only the failure of an event is the engine's to make: the modules' import of CreateEventA is
// pointed at the engine's own, which passes every call on to kernel32 but the one that fails.
#include "../engine_core.h"
#include "../platform_hooks.h"
// After windows.h, which the engine's headers bring.
#include <objbase.h>

#include <atomic>
#include <cstring>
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

bool addWindow(std::uint64_t, std::uint32_t) {
    return false;
}

bool failThreadCreation(ThreadFailure) {
    return false;
}

namespace {

// The modules whose events can be made to fail.
constexpr const char* kModulesWithEvents[] = {"vrin_app_capture.node", "vrin_app_audio.node"};

// The countdown to the auto-reset event that fails (1: the next). Manual-reset events are the
// C++ runtime's own, made for its threads.
std::atomic<unsigned> failEventIn{0};

bool takesTheFailure() {
    unsigned left = failEventIn.load();
    while (left > 0 && !failEventIn.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

HANDLE WINAPI createEventOrFail(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                BOOL initialState, LPCSTR name) {
    if (!manualReset && takesTheFailure()) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    return CreateEventA(attributes, manualReset, initialState, name);
}

// Points the module's import of `function` from `library` at `replacement`.
bool redirectImport(HMODULE module, const char* library, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return false;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
        const DWORD namesAt =
            entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* named =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
            DWORD was = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &was)) {
                return false;
            }
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            return true;
        }
    }
    return false;
}

}  // namespace

bool failEventCreation(unsigned nth) {
    bool redirected = false;
    for (const char* name : kModulesWithEvents) {
        if (HMODULE module = GetModuleHandleA(name)) {
            redirected = redirectImport(module, "KERNEL32.dll", "CreateEventA",
                                        reinterpret_cast<void*>(&createEventOrFail)) ||
                         redirected;
        }
    }
    if (redirected) failEventIn.store(nth);
    return redirected;
}

void resetPlatform() {
    failEventIn.store(0);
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
