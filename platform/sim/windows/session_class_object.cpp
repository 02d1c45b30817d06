// On Windows the listing's CoCreateInstance reaches the engine's device enumerator through a
// class object registered in the process's multithreaded apartment, which takes precedence over
// the registry's (the platform's own mmdevapi). A thread of the engine registers it and stays in
// that apartment, so that the registration lives as long as the process.
#include <windows.h>
// After windows.h, which it builds on.
#include <objbase.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "../sim_session_objects.h"
#include "../sim_session_processes.h"
#include "interface_ids.h"

namespace sim {

namespace {

// One static instance for the process: its references are not counted.
class DeviceEnumeratorFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (!IsEqualIID(riid, vrin::kIidUnknown) && !IsEqualIID(riid, vrin::kIidClassFactory)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return createDeviceEnumerator(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

DeviceEnumeratorFactory factory;

struct Registration {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
};

Registration& registration() {
    // Never destroyed: the registering thread outlives every static destructor.
    static Registration* const instance = new Registration();
    return *instance;
}

void markRegistered() {
    {
        std::lock_guard<std::mutex> lock(registration().mutex);
        registration().finished = true;
    }
    registration().done.notify_all();
}

DWORD WINAPI registerAndStay(void*) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD cookie = 0;
    CoRegisterClassObject(kClsidDeviceEnumerator, &factory, CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
    markRegistered();
    for (;;) Sleep(INFINITE);
}

}  // namespace

void offerDeviceEnumerator() {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(registration().mutex);
        first = !std::exchange(registration().started, true);
    }
    if (first) {
        HANDLE thread = CreateThread(nullptr, 0, registerAndStay, nullptr, 0, nullptr);
        if (thread == nullptr) markRegistered();  // CoCreateInstance then finds the platform's
        if (thread != nullptr) CloseHandle(thread);
    }
    std::unique_lock<std::mutex> lock(registration().mutex);
    registration().done.wait(lock, [] { return registration().finished; });
}

std::int64_t openProcessHandles() {
    return -1;
}

}  // namespace sim
