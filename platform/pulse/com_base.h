// What every COM object of the engine shares: a counted reference per holder, the object
// deleting itself with the last one, and an owner for one reference.
#pragma once

#include <atomic>
#include <utility>

#include "interface_ids.h"
#include "win32_layer.h"

namespace pulse_backend {

using vrin::kIidActivateAsyncOperation;
using vrin::kIidAudioCaptureClient;
using vrin::kIidAudioClient;
using vrin::kIidUnknown;

// Owns one reference.
template <typename T>
class Ref {
public:
    Ref() noexcept = default;
    static Ref adopt(T* object) noexcept { return Ref(object); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    void reset() noexcept {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
    }
    // A new reference for a caller that takes one over (an out-parameter).
    T* share() const noexcept {
        if (ptr_ != nullptr) ptr_->AddRef();
        return ptr_;
    }

private:
    explicit Ref(T* object) noexcept : ptr_(object) {}
    T* ptr_ = nullptr;
};

// Implements IUnknown for Derived, which answers Interface (and IUnknown).
template <typename Derived, typename Interface>
class ComObject : public Interface {
public:
    template <typename... Args>
    static Ref<Derived> create(Args&&... args) {
        // The one place objects are made; each deletes itself in its last Release.
        return Ref<Derived>::adopt(new Derived(std::forward<Args>(args)...));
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
