// The owners of the platform's references and handles: one COM reference, one Win32 event.
// The module, its engines and the simulator's control hold theirs in these.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "win32_layer.h"
#endif

#include <utility>

namespace vrin {

// Owns one COM reference. Constant-initialisable, so it can live in module-wide state.
template <typename T>
class ComPtr {
public:
    constexpr ComPtr() noexcept = default;
    explicit ComPtr(T* adopted) noexcept : ptr_(adopted) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // Gives the reference up (Release) and leaves the pointer null.
    void reset() noexcept {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
    }
    // A new reference for a caller that takes one over (an out-parameter).
    T* share() const noexcept {
        if (ptr_ != nullptr) ptr_->AddRef();
        return ptr_;
    }
    // For an out-parameter that hands over one reference; whatever was held is given up first.
    T** put() noexcept {
        reset();
        return &ptr_;
    }
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }
    // Forgets the reference without releasing it (the engine may already be gone at unload).
    void abandon() noexcept { ptr_ = nullptr; }

private:
    T* ptr_ = nullptr;
};

// Owns one Win32 event handle.
class UniqueEvent {
public:
    constexpr UniqueEvent() noexcept = default;
    UniqueEvent(const UniqueEvent&) = delete;
    UniqueEvent& operator=(const UniqueEvent&) = delete;
    ~UniqueEvent() { close(); }

    // Unnamed, auto-reset, not set, default security; the result is not tested.
    static UniqueEvent createAutoReset() noexcept {
        UniqueEvent event;
        event.handle_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        return event;
    }
    UniqueEvent(UniqueEvent&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueEvent& operator=(UniqueEvent&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    void close() noexcept {
        if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
    }
    void abandon() noexcept { handle_ = nullptr; }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace vrin
