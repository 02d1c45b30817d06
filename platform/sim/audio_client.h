// The stream objects the activation hands out: the audio client, with the engine's clock, and
// its capture client, which hands out queued packets in order, each valid until ReleaseBuffer.
// Several streams may be live at once, each with its own queue, samples event and clock.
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
#include "stream_format.h"

namespace sim {

class AudioClient;

class CaptureClient final : public ComObject<IAudioCaptureClient> {
public:
    static std::shared_ptr<CaptureClient> create(std::shared_ptr<AudioClient> stream);

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags,
                                        UINT64* devicePosition, UINT64* qpcPosition) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override;

    // Engine side, under the engine mutex.
    void enqueueLocked(Packet packet) { queue_.push_back(std::move(packet)); }
    // The samples event is about to be set: a wake-up the capture thread has yet to answer.
    void noteWakeLocked() { ++wakes_; }
    bool emptyLocked() const { return queue_.empty() && !current_; }
    bool askedSinceWakeLocked() const { return answeredWake_ == wakes_; }
    void clearLocked();
    void failNextLocked(CaptureOp op, HRESULT hresult);
    bool matchesLocked(const Selector& selector) const;
    std::shared_ptr<AudioClient> stream() const { return stream_; }

private:
    explicit CaptureClient(std::shared_ptr<AudioClient> stream);
    std::optional<HRESULT> takeFailureLocked(CaptureOp op);

    std::shared_ptr<AudioClient> stream_;  // the engine's own link, not a counted reference
    std::deque<Packet> queue_;
    std::optional<Packet> current_;  // handed out by GetBuffer, valid until ReleaseBuffer
    std::uint64_t wakes_ = 0;
    std::uint64_t answeredWake_ = 0;  // the last wake-up after which the queue was found empty
    std::optional<HRESULT> failNextPacketSize_;
    std::optional<HRESULT> failGetBuffer_;
};

class AudioClient final : public ComObject<AudioClientInterface>,
                          public std::enable_shared_from_this<AudioClient> {
public:
    static std::shared_ptr<AudioClient> create(std::uint32_t pid, std::uint32_t mode);
    ~AudioClient() override { stopClock(); }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode, DWORD flags,
                                         REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                                         const WAVEFORMATEX* format,
                                         const GUID* sessionGuid) override;
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override;
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
#ifdef _WIN32
    // The calls the platform leaves unimplemented in process loopback (unsupportedCalls).
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override;
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override;
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* period,
                                              REFERENCE_TIME* minimum) override;
#endif

    // Engine side, under the engine mutex.
    std::shared_ptr<SamplesEvent> samplesEventLocked() const {
        return samplesEvent_;
    }
    const StreamFormat& formatLocked() const {
        return format_;
    }
    bool matchesLocked(const Selector& selector) const;
    CaptureRecord recordLocked() const;
    std::optional<HRESULT> lostLocked() const {
        return lost_;
    }
    void loseLocked(HRESULT hresult) {
        lost_ = hresult;
    }
    void setTargetPlayingLocked(bool on) {
        targetPlaying_ = on;
    }
    void noteFirstPacketLocked() {
        packetHandedOut_ = true;
    }

    void stopClock();

protected:
    void onLastRelease() override {
        stopClock();
    }

private:
    AudioClient(std::uint32_t pid, std::uint32_t mode);
    void startClock(const Clock& clock, const StreamFormat& format);
    void runClock(Clock clock, StreamFormat format);
    // Queues what one period of the clock delivers in the stream's newest capture client.
    void deliverLocked(std::vector<Packet> packets, std::shared_ptr<SamplesEvent>& wake);

    const std::uint32_t pid_;
    const std::uint32_t mode_;
    std::optional<FormatRecord> formatRecord_;  // set by a successful Initialize
    StreamFormat format_;
    std::int64_t bufferDuration_ = 0;
    DWORD streamFlags_ = 0;
    bool started_ = false;
    bool packetHandedOut_ = false;
    std::optional<HRESULT> lost_;
    std::optional<bool> targetPlaying_;
    std::shared_ptr<SamplesEvent> samplesEvent_;

    std::mutex clockMutex_;
    std::condition_variable clockChanged_;
    bool clockRunning_ = false;
    std::thread clockThread_;
};

// Every samples event the engine sets goes through here, so benchmarks know when it was set.
void setSamplesEvent(SamplesEvent& event);

}  // namespace sim
