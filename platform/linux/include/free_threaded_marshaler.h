// CoCreateFreeThreadedMarshaler for the engines behind the Linux layer. Everything here lives
// in one apartment, so the marshaler marshals nothing; it keeps COM's aggregation rules, which
// is what an object aggregating it relies on: the inner unknown is the outer's private handle,
// and the IMarshal it hands out answers with the outer's identity and counts on the outer.
#pragma once

#include <atomic>
#include <new>

#include "interface_ids.h"
#include "win32_layer.h"

namespace linux_layer {

class FreeThreadedMarshaler final : public IUnknown {
public:
    // A null outer makes a marshaler that stands alone.
    static HRESULT create(IUnknown* outer, IUnknown** inner) noexcept {
        if (inner == nullptr) return E_POINTER;
        *inner = new (std::nothrow) FreeThreadedMarshaler(outer);
        return *inner == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, vrin::kIidUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, vrin::kIidMarshal)) {
            *ppv = static_cast<IMarshal*>(&marshal_);
            marshal_.AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --references_;
        if (remaining == 0) delete this;
        return remaining;
    }

private:
    // The face handed out: its IUnknown operations are the outer object's.
    struct Marshal final : IMarshal {
        IUnknown* outer;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return outer->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return outer->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return outer->Release(); }
    };

    explicit FreeThreadedMarshaler(IUnknown* outer) noexcept {
        marshal_.outer = outer != nullptr ? outer : this;
    }
    ~FreeThreadedMarshaler() = default;

    std::atomic<ULONG> references_{1};
    Marshal marshal_;
};

}  // namespace linux_layer
