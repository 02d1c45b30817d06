/*
 * Answers the WASAPI calls of a process-loopback capture from a PulseAudio connection.
 * ActivationOperation::activate connects and wraps the connection in an AudioClient; Initialize
 * then moves it into a LoopbackCapture and creates the packet queue. The capture and the
 * CaptureClient objects from GetService share that queue, so packets reach the reader without
 * passing through AudioClient. Initialize has to succeed before SetEventHandle, GetService, Start
 * or Stop can, and AudioClient's mutex keeps these calls from overlapping.
 */
#include "audio_client.h"

#include <chrono>

namespace pulse_backend {

namespace {

// Leaves the add-on's 3000 ms wait room to see the failure in time.
constexpr std::chrono::milliseconds kConnectTimeout{2500};

// The buffer holds as many packets as the requested duration, and never less than a server
// hands over at once when it catches up after a stall: the capture thread drains it packet by
// packet, and a shorter queue would drop what the server delivered.
std::size_t packetsFor(REFERENCE_TIME bufferDuration) {
    constexpr REFERENCE_TIME kCatchUpPackets = StreamMixer::kMaxPendingSeconds * kPacketsPerSecond;
    // The division rounds down, and a zero, negative or short duration ends at the catch-up
    // minimum, so the cast never sees a negative number.
    const REFERENCE_TIME packets = bufferDuration / kCounterTicksPerPacket;
    return static_cast<std::size_t>(packets < kCatchUpPackets ? kCatchUpPackets : packets);
}

}  // namespace

HRESULT STDMETHODCALLTYPE CaptureClient::GetNextPacketSize(UINT32* pNumFramesInNextPacket) {
    if (pNumFramesInNextPacket == nullptr) return E_POINTER;
    // No value means that the queue was invalidated. The caller's variable is then left as it was.
    const std::optional<std::uint32_t> frames = packets_->nextPacketFrames();
    if (!frames) return AUDCLNT_E_DEVICE_INVALIDATED;
    *pNumFramesInNextPacket = *frames;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CaptureClient::GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead,
                                                   DWORD* pdwFlags, UINT64* pu64DevicePosition,
                                                   UINT64* pu64QPCPosition) {
    // These three are required, while the two positions may be null. The outputs are cleared
    // before the queue is asked, so each outcome without a packet leaves a null pointer, no frames
    // and no flags.
    if (ppData == nullptr || pNumFramesToRead == nullptr || pdwFlags == nullptr) return E_POINTER;
    *ppData = nullptr;
    *pNumFramesToRead = 0;
    *pdwFlags = 0;
    const Packet* packet = nullptr;
    // A held packet stays the queue's, and the caller reads its bytes in place until
    // ReleaseBuffer. Asking again before that is out of order.
    switch (packets_->hold(packet)) {
        case PacketQueue::Hold::kAlreadyHeld: return AUDCLNT_E_OUT_OF_ORDER;
        // A success code, so FAILED does not catch it: the caller must check for it or for zero
        // frames before it reads the data.
        case PacketQueue::Hold::kEmpty: return AUDCLNT_S_BUFFER_EMPTY;
        case PacketQueue::Hold::kInvalidated: return AUDCLNT_E_DEVICE_INVALIDATED;
        case PacketQueue::Hold::kHeld: break;
    }
    // Silent packets carry zeros too, so a caller that ignores the flag still reads silence.
    *ppData = const_cast<BYTE*>(packet->bytes.data());
    *pNumFramesToRead = packet->frames;
    *pdwFlags = (packet->silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0) |
                (packet->afterLoss ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0);
    if (pu64DevicePosition != nullptr) *pu64DevicePosition = 0;
    if (pu64QPCPosition != nullptr) *pu64QPCPosition = packet->captureTime;
    return S_OK;
}

// The queue judges the frame count against the packet it holds, and a count it rejects becomes
// AUDCLNT_E_INVALID_SIZE.
HRESULT STDMETHODCALLTYPE CaptureClient::ReleaseBuffer(UINT32 NumFramesRead) {
    return packets_->releaseHeld(NumFramesRead) ? S_OK : AUDCLNT_E_INVALID_SIZE;
}

HRESULT STDMETHODCALLTYPE AudioClient::Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                                  REFERENCE_TIME hnsBufferDuration,
                                                  REFERENCE_TIME hnsPeriodicity,
                                                  const WAVEFORMATEX* pFormat, const GUID*) {
    if (pFormat == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Must come before the connection check: a successful Initialize has moved connection_ away,
    // so in the other order a second call would report an invalidated device.
    if (capture_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (!connection_) return AUDCLNT_E_DEVICE_INVALIDATED;  // given up by an Initialize that failed
    if (ShareMode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // Only the loopback bit is tested: 0x00060000 (loopback with event callback) passes,
    // 0x00040000 alone does not. This and the format checks run before the connection is moved, so
    // a caller refused here can try again with other arguments.
    if ((StreamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) == 0) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    const std::optional<CaptureFormat> format = captureFormatOf(*pFormat);
    if (!format) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    try {
        packets_ = std::make_shared<PacketQueue>(packetsFor(hnsBufferDuration));
        // The periodicity comes in 100 ns units, hence the division by 10: 100000 becomes 10000
        // microseconds, which is 10 ms.
        capture_ = std::make_unique<LoopbackCapture>(
            std::move(connection_), targetProcessId_, scope_, *format, packets_,
            std::chrono::microseconds(hnsPeriodicity / 10));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::SetEventHandle(HANDLE eventHandle) {
    // Looked up before the lock is taken, so an unknown handle answers E_INVALIDARG even on a
    // client that is not initialized.
    EventRef event = findEvent(eventHandle);
    if (!event) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!packets_) return AUDCLNT_E_NOT_INITIALIZED;
    packets_->setEvent(std::move(event));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::GetService(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!packets_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!IsEqualIID(riid, kIidAudioCaptureClient)) return E_NOINTERFACE;
    try {
        // Each call makes a new CaptureClient over the same queue, so a packet held through one
        // counts as held for the others. share gives the caller a reference of its own, which
        // outlasts the local pointer.
        ComPtr<CaptureClient> client = CaptureClient::create(packets_);
        *ppv = static_cast<IAudioCaptureClient*>(client.share());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AudioClient::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capture_) return AUDCLNT_E_NOT_INITIALIZED;
    return capture_->start() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
}

HRESULT STDMETHODCALLTYPE AudioClient::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capture_) return AUDCLNT_E_NOT_INITIALIZED;
    // The capture and its queue stay in place, so the client still counts as initialized after
    // Stop.
    capture_->stop();
    return S_OK;
}

// S_OK only says that the question was answered; the outcome of the activation is in
// activateResult. The interface comes with a reference the caller must release.
HRESULT STDMETHODCALLTYPE ActivationOperation::GetActivateResult(HRESULT* activateResult,
                                                                 IUnknown** activatedInterface) {
    if (activateResult == nullptr || activatedInterface == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *activateResult = result_;
    *activatedInterface = static_cast<IAudioClient*>(client_.share());
    return S_OK;
}

void ActivationOperation::activate(std::uint32_t targetProcessId, LoopbackCapture::Scope scope) {
    // Stands when the connection fails without being refused, a time-out included. A refusal is
    // told apart below as HRESULT_FROM_WIN32(71), which is 0x80070047.
    HRESULT result = AUDCLNT_E_SERVICE_NOT_RUNNING;
    ComPtr<AudioClient> client;
    try {
        bool refused = false;
        if (std::shared_ptr<PulseConnection> connection =
                PulseConnection::connectForCapture(kConnectTimeout, &refused)) {
            client = AudioClient::create(std::move(connection), targetProcessId, scope);
            result = S_OK;
        } else if (refused) {
            result = HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP);
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    // Taken only after connecting, so GetActivateResult is not blocked for the up to 2500 ms that
    // may last. Result and client change under one lock and are seen together; completeActivation
    // calls the handler only after this returns.
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    client_ = std::move(client);
}

}  // namespace pulse_backend
