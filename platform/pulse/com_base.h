// What every COM object of the engine shares: a counted reference per holder, the object
// deleting itself with the last one, and the module's owner for one reference.
#pragma once

#include <atomic>
#include <utility>

#include "interface_ids.h"
#include "platform_handles.h"
#include "win32_layer.h"

namespace pulse_backend {

using vrin::kIidActivateAsyncOperation;
using vrin::kIidAudioCaptureClient;
using vrin::kIidAudioClient;
using vrin::kIidUnknown;

using vrin::ComPtr;

// Implements IUnknown for Derived, which answers Interface (and IUnknown).
template <typename Derived, typename Interface>
class ComObject : public Interface {
public:
    template <typename... Args>
    static ComPtr<Derived> create(Args&&... args) {
        // The one place objects are made; each deletes itself in its last Release.
        return ComPtr<Derived>(new Derived(std::forward<Args>(args)...));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        if (IsEqualIID(riid, kIidUnknown) || IsEqualIID(riid, Derived::kInterfaceId)) {
            *ppvObject = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) delete static_cast<Derived*>(this);
        return remaining;
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace pulse_backend
