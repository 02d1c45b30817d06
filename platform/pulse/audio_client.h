// The COM objects an activation hands out: the audio client of one process tree's loopback and
// its capture client.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "com_base.h"
#include "loopback_capture.h"
#include "packet_queue.h"
#include "pulse_connection.h"

namespace pulse_backend {

// Holds no lock and no link to the audio client, just a share of the packet queue.
class CaptureClient final : public ComObject<CaptureClient, IAudioCaptureClient> {
public:
    static constexpr const IID& kInterfaceId = kIidAudioCaptureClient;

    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                        UINT64* pu64DevicePosition,
                                        UINT64* pu64QPCPosition) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) override;
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) override;

private:
    // create in the base calls the private constructor, and Release there deletes through the
    // derived type, since the base has no virtual destructor. With both private, outside code can
    // neither put one on the stack nor delete it past the reference count.
    friend class ComObject<CaptureClient, IAudioCaptureClient>;
    explicit CaptureClient(std::shared_ptr<PacketQueue> packets) : packets_(std::move(packets)) {}
    ~CaptureClient() = default;

    // Shared ownership: the queue outlives the audio client for as long as a capture client still
    // holds it.
    std::shared_ptr<PacketQueue> packets_;
};

class AudioClient final : public ComObject<AudioClient, IAudioClient> {
public:
    // Besides IUnknown, the one id that the base's QueryInterface answers; another id gives
    // E_NOINTERFACE and a null pointer.
    static constexpr const IID& kInterfaceId = kIidAudioClient;

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                         REFERENCE_TIME hnsBufferDuration,
                                         REFERENCE_TIME hnsPeriodicity, const WAVEFORMATEX* pFormat,
                                         const GUID* AudioSessionGuid) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) override;
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override;

private:
    friend class ComObject<AudioClient, IAudioClient>;
    AudioClient(std::shared_ptr<PulseConnection> connection, std::uint32_t targetProcessId,
                LoopbackCapture::Scope scope)
        : connection_(std::move(connection)), targetProcessId_(targetProcessId), scope_(scope) {}
    ~AudioClient() = default;

    std::mutex mutex_;
    std::shared_ptr<PulseConnection> connection_;  // handed to capture_ by Initialize
    // This and scope_ are const from construction on, so reading them needs no lock.
    const std::uint32_t targetProcessId_;
    const LoopbackCapture::Scope scope_;
    std::shared_ptr<PacketQueue> packets_;
    // Declared last, so it is destroyed first, while packets_ and connection_ are still there.
    std::unique_ptr<LoopbackCapture> capture_;
};

// The asynchronous activation's result, filled in before the completion is delivered.
class ActivationOperation final
    : public ComObject<ActivationOperation, IActivateAudioInterfaceAsyncOperation> {
public:
    static constexpr const IID& kInterfaceId = kIidActivateAsyncOperation;

    HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* activateResult,
                                                IUnknown** activatedInterface) override;
    // Connects to the server for targetProcessId's tree and keeps the outcome.
    void activate(std::uint32_t targetProcessId, LoopbackCapture::Scope scope);

private:
    friend class ComObject<ActivationOperation, IActivateAudioInterfaceAsyncOperation>;
    ActivationOperation() = default;
    ~ActivationOperation() = default;

    std::mutex mutex_;
    // Starts as a failure, so that an operation without a kept outcome does not read as a success
    // with an empty client_.
    HRESULT result_ = E_FAIL;
    // Owns one reference, so the client lives at least as long as the operation keeps it here.
    ComPtr<AudioClient> client_;
};

}  // namespace pulse_backend
