// Everything the add-on asks of the platform: Win32 events and waits, COM, and the audio engine
// (process-loopback activation, IAudioClient, IAudioCaptureClient). On Windows the names come
// from the system headers; elsewhere from the project's own layer, behind which an engine
// library does the work.
//
// Audio engine operations and what the add-on relies on:
//   ActivateAudioInterfaceAsync        negative: not begun; else ActivateCompleted runs once,
//                                      on an engine thread; the handler must be agile
//   ...AsyncOperation::GetActivateResult  both outputs filled on success; interface may be null
//   IAudioClient::Initialize           shared, kStreamFlags, a buffer duration of at least
//                                      kStreamBufferDuration, 0, the capture's format
//                                      (capture_format.h), null; negative: no stream
//   IAudioClient::SetEventHandle       the engine sets the event whenever data is ready
//   IAudioClient::GetService           one reference to the IAudioCaptureClient
//   IAudioClient::Start / Stop         the stream runs, or stops
//   IAudioCaptureClient::GetNextPacketSize  frames of the next packet, 0 when none
//   IAudioCaptureClient::GetBuffer     frames of the format's frame size, valid until
//                                      ReleaseBuffer; AUDCLNT_BUFFERFLAGS_SILENT marks silence,
//                                      the performance-counter position places the packet
//   IAudioCaptureClient::ReleaseBuffer the frame count from GetBuffer
// An HRESULT is tested by its sign, but for the few results that a failure's code tells apart
// (a sound server missing or full, start_failure.cpp).
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h first: the audio headers build on its types.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <thread>

#include "windows_audio_extras.h"

inline std::thread engineStartThread(void (*entry)(void*), void* context) {
    return std::thread(entry, context);
}
inline void engineJoinThread(std::thread& thread) {
    thread.join();
}
#else
#include "win32_layer.h"
#endif

#include <utility>

#include "interface_ids.h"

namespace vrin {

constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
// The shortest buffer duration Initialize is given: 200 ms in 100 ns units.
constexpr REFERENCE_TIME kStreamBufferDuration = 2000000;
#ifdef _WIN32
// Windows ignores the buffer duration given to Initialize: the worker takes each packet as it
// comes, whoever reads the frames.
constexpr bool kEngineKeepsBufferDuration = false;
#else
// The Linux layer keeps what the worker has not taken yet for the buffer duration given to
// Initialize.
constexpr bool kEngineKeepsBufferDuration = true;
#endif

// Why an event could not be made: the system's last error. The Linux layer fails to make one
// only for want of memory.
inline HRESULT lastEventError() noexcept {
#ifdef _WIN32
    const DWORD error = GetLastError();
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
#else
    return E_OUTOFMEMORY;
#endif
}

// The sound server refused another client (it serves its most already):
// HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP), as a server that takes no more connections answers.
inline bool refusedAnotherClient(HRESULT result) noexcept {
    return result == HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP);
}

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
