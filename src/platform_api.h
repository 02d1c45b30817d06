// Everything the add-on asks of the platform: Win32 events and waits, COM, and the audio engine
// (process-loopback activation, IAudioClient, IAudioCaptureClient). On Windows the names come
// from the system headers; elsewhere from the project's own layer, behind which an engine
// library does the work.
//
// Audio engine operations and what the add-on relies on:
//   ActivateAudioInterfaceAsync        negative: not begun; else ActivateCompleted runs once,
//                                      on an engine thread; the handler must be agile
//   ...AsyncOperation::GetActivateResult  both outputs filled on success; interface may be null
//   IAudioClient::Initialize           shared, kStreamFlags, kStreamBufferDuration, 0,
//                                      kStreamFormat, null (a capture object: its buffer and,
//                                      where kEngineFollowsReader, its reader's interval as the
//                                      periodicity); negative: no stream
//   IAudioClient::SetEventHandle       the engine sets the event whenever data is ready
//   IAudioClient::GetService           one reference to the IAudioCaptureClient
//   IAudioClient::Start / Stop         the stream runs, or stops
//   IAudioCaptureClient::GetNextPacketSize  frames of the next packet, 0 when none
//   IAudioCaptureClient::GetBuffer     frames x 4 bytes valid until ReleaseBuffer; flag
//                                      AUDCLNT_BUFFERFLAGS_SILENT marks silence
//   IAudioCaptureClient::ReleaseBuffer the frame count from GetBuffer
// Every HRESULT is tested by its sign only.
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

namespace vrin {

// {00000000-0000-0000-C000-000000000046}
constexpr IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {41D949AB-9862-444A-80F6-C261334DA5EB}
constexpr IID kIidActivateCompletionHandler = {
    0x41D949AB, 0x9862, 0x444A, {0x80, 0xF6, 0xC2, 0x61, 0x33, 0x4D, 0xA5, 0xEB}};
// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
constexpr IID kIidAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
// {00000003-0000-0000-C000-000000000046}
constexpr IID kIidMarshal = {
    0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}
constexpr IID kIidAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
// {C8ADBD64-E71E-48A0-A4DE-185C395CD317}
constexpr IID kIidAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};

// {00000003-0000-0010-8000-00AA00389B71}: the float sub-format of WAVE_FORMAT_EXTENSIBLE.
constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The one stream format: 48 kHz, 2 channels, 16-bit PCM. Nothing is read back from the engine.
constexpr DWORD kSampleRate = 48000;
constexpr WORD kChannels = 2;
constexpr WORD kBitsPerSample = 16;
constexpr WORD kBytesPerFrame = kChannels * kBitsPerSample / 8;
constexpr WAVEFORMATEX kStreamFormat = {
    WAVE_FORMAT_PCM, kChannels, kSampleRate, kSampleRate* kBytesPerFrame, kBytesPerFrame,
    kBitsPerSample,  0};
constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
constexpr REFERENCE_TIME kStreamBufferDuration = 2000000;  // 200 ms in 100 ns units
#ifdef _WIN32
// Windows ignores the buffer duration given to Initialize, and takes no periodicity in shared
// mode: the worker takes each packet as it comes, whoever reads the frames.
constexpr bool kEngineFollowsReader = false;
#else
// The Linux layer keeps what the worker has not taken yet for the buffer duration given to
// Initialize, and takes the periodicity for the reader's interval: the sound server is asked for
// pieces that size, and the samples event is set once a period's frames are there.
constexpr bool kEngineFollowsReader = true;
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
