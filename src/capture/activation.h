// Process-loopback activation: begins the engine's asynchronous activation for one process
// tree and turns its completion into a bounded, synchronous answer.
#pragma once

#include <atomic>

#include "../platform_api.h"

namespace vrin {

constexpr DWORD kActivationWaitMs = 3000;
// HRESULT_FROM_WIN32(ERROR_TIMEOUT): the completion did not come within the wait.
constexpr HRESULT kActivationTimedOut = static_cast<HRESULT>(0x800705B4u);

// The completion handler. Reference counted for real: the engine holds it from the start of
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
    // The same, telling whether the completion had come.
    HRESULT claimOutcome(ComPtr<IAudioClient>& audioClient, bool& completed) noexcept;
    // Closes completedEvent now when the completion is done with it, else at destruction.
    void closeEventIfUnused() noexcept;
    // Ends a wait for the completion early; only while completedEvent is open.
    void interrupt() noexcept;
    // The call that gave a failed outcome its result.
    const char* failedStep() const noexcept { return failedStep_; }

private:
    enum Phase : int { kPending, kCompleted, kAbandoned };

    ActivationHandler();
    ~ActivationHandler() = default;
    void recordOutcome(IActivateAudioInterfaceAsyncOperation* activateOperation) noexcept;

    std::atomic<ULONG> references_{1};
    ComPtr<IUnknown> freeThreadedMarshaler_;  // the aggregated marshaler's own unknown
    UniqueEvent completedEvent_;
    HRESULT activateResult_ = E_FAIL;
    const char* failedStep_ = "ActivateCompleted";
    ComPtr<IAudioClient> audioClient_;
    std::atomic<int> phase_{kPending};
    std::atomic<bool> eventSignalled_{false};
};

enum class ActivationOutcome { kSuccess, kBeginRefused, kNoClient, kTimedOut };

struct ActivationResult {
    ActivationOutcome outcome = ActivationOutcome::kNoClient;
    HRESULT result = E_FAIL;
    const char* step = "ActivateAudioInterfaceAsync";
};

// Activates a loopback audio client for targetProcessId and its child processes (or, in the
// exclude mode, for everything else). On success audioClient holds the client's one reference;
// on failure it stays null.
ActivationResult activateProcessLoopback(DWORD targetProcessId, PROCESS_LOOPBACK_MODE mode,
                                         ActivationHandler& handler,
                                         ComPtr<IAudioClient>& audioClient);

}  // namespace vrin
