// Process-loopback activation: begins the engine's asynchronous activation for one process
// tree and turns its completion into a bounded, synchronous answer.
#pragma once

#include <atomic>

#include "../platform_api.h"

namespace vrin {

constexpr DWORD kActivationWaitMs = 3000;

// The completion handler. Reference counted for real: the engine holds it from the begin of
// an activation until its completion, which may come after the caller has stopped waiting.
// Agile, as the platform requires: it aggregates the free-threaded marshaler, so the engine
// calls it straight from its own thread even when the caller's thread is a single-threaded
// apartment (Electron's main thread), which is blocked in the wait and could not take the call.
class ActivationHandler final : public IActivateAudioInterfaceCompletionHandler {
public:
    static ComPtr<ActivationHandler> create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE
    ActivateCompleted(IActivateAudioInterfaceAsyncOperation* activateOperation) override;

    HANDLE completedEvent() const noexcept { return completedEvent_.get(); }
    // Called once the wait is over: the outcome if the completion came in time. Otherwise the
    // activation is abandoned, and a late completion releases the client it delivers.
    HRESULT claimOutcome(ComPtr<IAudioClient>& audioClient) noexcept;
    // Closes completedEvent now when the completion is done with it, else at destruction.
    void closeEventIfUnused() noexcept;

private:
    enum Phase : int { kPending, kCompleted, kAbandoned };

    ActivationHandler();
    ~ActivationHandler() = default;
    void recordOutcome(IActivateAudioInterfaceAsyncOperation* activateOperation) noexcept;

    std::atomic<ULONG> references_{1};
    ComPtr<IUnknown> freeThreadedMarshaler_;  // the aggregated marshaler's own unknown
    UniqueEvent completedEvent_;
    HRESULT activateResult_ = E_FAIL;
    ComPtr<IAudioClient> audioClient_;
    std::atomic<int> phase_{kPending};
    std::atomic<bool> eventSignalled_{false};
};

enum class ActivationOutcome { kSuccess, kBeginRefused, kNoClient };

// Activates a loopback audio client for targetProcessId and its child processes. On success
// audioClient holds the client's one reference; on failure it stays null.
ActivationOutcome activateProcessLoopback(DWORD targetProcessId, ActivationHandler& handler,
                                          ComPtr<IAudioClient>& audioClient);

}  // namespace vrin
