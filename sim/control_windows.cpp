#include "control_windows.h"

#include <windows.h>
// windows.h first: these build on its types.
#include <objbase.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_interfaces.h"

namespace {

// Puts the calling thread in a single-threaded apartment, as Electron's main thread is;
// answers CoInitializeEx's HRESULT. The apartment is never left.
Napi::Value enterSingleThreadedApartment(const Napi::CallbackInfo& info) {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return Napi::Number::New(info.Env(), static_cast<std::int32_t>(result));
}

// A completion handler that answers IUnknown and its own interface only: not agile.
class PlainHandler final : public IActivateAudioInterfaceCompletionHandler {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, sim::kIidUnknown) ||
            IsEqualIID(riid, sim::kIidActivateCompletionHandler)) {
            *ppv = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
        return S_OK;
    }
    ULONG references() const { return references_; }

private:
    ULONG references_ = 1;
};

// The engine's answer to an activation begun with a handler that is not agile. The handler
// lives on this stack: an engine that kept a reference would be caught by the count.
Napi::Value activateWithPlainHandler(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    PlainHandler handler;
    IActivateAudioInterfaceAsyncOperation* operation = nullptr;
    const HRESULT result = ActivateAudioInterfaceAsync(
        L"VAD\\Process_Loopback", sim::kIidAudioClient, nullptr, &handler, &operation);
    if (operation != nullptr) operation->Release();
    if (handler.references() != 1) {
        throw Napi::Error::New(env, "the engine kept a reference on a handler it refused");
    }
    return Napi::Number::New(env, static_cast<std::int32_t>(result));
}

// The vtable slot a call of `method` goes through, as the compiler lays it out from the
// platform's headers (the module's calls and the engine's objects alike). In the Itanium C++
// ABI that mingw-w64 follows, a pointer to a virtual member function holds 1 + the slot's byte
// offset; -1 for a method that is not virtual.
template <typename Method>
std::int64_t slotOf(Method method) {
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t), "Itanium member pointer");
    std::uintptr_t words[2];
    std::memcpy(words, &method, sizeof words);
    if ((words[0] & 1) == 0) return -1;
    return static_cast<std::int64_t>((words[0] - 1) / sizeof(void*));
}

#define VRIN_SLOT(Interface, Method) \
    { #Interface "::" #Method, slotOf(&Interface::Method) }

// Every interface method the module calls or implements, with the slot its call uses.
Napi::Value interfaceSlots(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    using QueryInterfaceMethod = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**);
    const std::pair<const char*, std::int64_t> slots[] = {
        {"IUnknown::QueryInterface",
         slotOf(static_cast<QueryInterfaceMethod>(&IUnknown::QueryInterface))},
        VRIN_SLOT(IUnknown, AddRef),
        VRIN_SLOT(IUnknown, Release),
        VRIN_SLOT(IActivateAudioInterfaceAsyncOperation, GetActivateResult),
        VRIN_SLOT(IActivateAudioInterfaceCompletionHandler, ActivateCompleted),
        VRIN_SLOT(IAudioClient, Initialize),
        VRIN_SLOT(IAudioClient, Start),
        VRIN_SLOT(IAudioClient, Stop),
        VRIN_SLOT(IAudioClient, SetEventHandle),
        VRIN_SLOT(IAudioClient, GetService),
        VRIN_SLOT(IAudioCaptureClient, GetBuffer),
        VRIN_SLOT(IAudioCaptureClient, ReleaseBuffer),
        VRIN_SLOT(IAudioCaptureClient, GetNextPacketSize),
    };
    Napi::Object table = Napi::Object::New(env);
    for (const auto& [name, slot] : slots) table.Set(name, static_cast<double>(slot));
    return table;
}

#undef VRIN_SLOT

// NtQuerySystemInformation's SystemHandleInformation: one entry per open handle in the system.
constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
struct SystemHandleEntry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG grantedAccess;
};
struct SystemHandles {
    ULONG count;
    SystemHandleEntry entries[1];
};

// Wine answers 0 to GetProcessHandleCount; the system's handle table counts there too.
std::int64_t countHandlesInSystemTable() {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(
            kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status < 0) return -1;
        break;
    }
    const auto* table = reinterpret_cast<const SystemHandles*>(buffer.data());
    const DWORD self = GetCurrentProcessId();
    std::int64_t count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].ownerProcessId == self) ++count;
    }
    return count;
}

std::int64_t processHandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
    return countHandlesInSystemTable();
}

std::int64_t processThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    std::int64_t count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// The process's open handles and its threads, as the system counts them.
Napi::Value processCounts(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    Napi::Object counts = Napi::Object::New(env);
    counts.Set("handles", static_cast<double>(processHandleCount()));
    counts.Set("threads", static_cast<double>(processThreadCount()));
    return counts;
}

}  // namespace

void addPlatformMembers(Napi::Env env, Napi::Object exports) {
    exports.Set("enterSingleThreadedApartment",
                Napi::Function::New(env, enterSingleThreadedApartment));
    exports.Set("processCounts", Napi::Function::New(env, processCounts));
    exports.Set("activateWithPlainHandler", Napi::Function::New(env, activateWithPlainHandler));
    exports.Set("interfaceSlots", Napi::Function::New(env, interfaceSlots));
}
