// The stream objects the activation hands out: the audio client, with the engine's clock, and
// its capture client, which hands out queued packets in order, each valid until ReleaseBuffer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "com_object.h"
#include "platform_hooks.h"

namespace sim {

class AudioClient;

class CaptureClient final : public ComObject<IAudioCaptureClient> {
public:
    static std::shared_ptr<CaptureClient> create(std::shared_ptr<AudioClient> stream);

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64*,
                                        UINT64*) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override;

    // Engine side, under the engine mutex.
    void enqueueLocked(Packet packet) { queue_.push_back(std::move(packet)); }
    // The samples event is about to be set: a wake-up the capture thread has yet to answer.
    void noteWakeLocked() { ++wakes_; }
    bool emptyLocked() const { return queue_.empty() && !current_; }
    bool askedSinceWakeLocked() const { return answeredWake_ == wakes_; }
    void clearLocked() { queue_.clear(); }
    std::shared_ptr<AudioClient> stream() const { return stream_; }

private:
    explicit CaptureClient(std::shared_ptr<AudioClient> stream);

    std::shared_ptr<AudioClient> stream_;  // the engine's own link, not a counted reference
    std::deque<Packet> queue_;
    std::optional<Packet> current_;  // handed out by GetBuffer, valid until ReleaseBuffer
    std::uint64_t wakes_ = 0;
    std::uint64_t answeredWake_ = 0;  // the last wake-up after which the queue was found empty
};

class AudioClient final : public ComObject<AudioClientInterface>,
                          public std::enable_shared_from_this<AudioClient> {
public:
    static std::shared_ptr<AudioClient> create();
    ~AudioClient() override { stopClock(); }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode, DWORD flags,
                                         REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                                         const WAVEFORMATEX* format,
                                         const GUID* sessionGuid) override;
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override;
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;

    std::shared_ptr<SamplesEvent> samplesEventLocked() const { return samplesEvent_; }
    void stopClock();

protected:
    void onLastRelease() override { stopClock(); }

private:
    AudioClient();
    void startClock(Clock clock);
    void runClock(Clock clock);

    std::shared_ptr<SamplesEvent> samplesEvent_;
    std::mutex clockMutex_;
    std::condition_variable clockChanged_;
    bool clockRunning_ = false;
    std::thread clockThread_;
};

// Every samples event the engine sets goes through here, so benchmarks know when it was set.
void setSamplesEvent(SamplesEvent& event);

}  // namespace sim
