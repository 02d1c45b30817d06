#include "activation.h"

#include <cstring>

namespace vrin {

ComPtr<ActivationHandler> ActivationHandler::create() {
    // The one object that dies through its own Release.
    ComPtr<ActivationHandler> handler(new ActivationHandler());
    // Without a marshaler (no memory) the handler is still agile; it only answers no IMarshal.
    CoCreateFreeThreadedMarshaler(
        static_cast<IActivateAudioInterfaceCompletionHandler*>(handler.get()),
        handler->freeThreadedMarshaler_.put());
    return handler;
}

ActivationHandler::ActivationHandler() : completedEvent_(UniqueEvent::createAutoReset()) {}

HRESULT STDMETHODCALLTYPE ActivationHandler::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualIID(riid, kIidUnknown) || IsEqualIID(riid, kIidActivateCompletionHandler) ||
        IsEqualIID(riid, kIidAgileObject)) {
        *ppvObject = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
        AddRef();
        return S_OK;
    }
    if (IsEqualIID(riid, kIidMarshal) && freeThreadedMarshaler_) {
        return freeThreadedMarshaler_->QueryInterface(riid, ppvObject);
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ActivationHandler::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE ActivationHandler::Release() {
    const ULONG remaining = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) delete this;
    return remaining;
}

void ActivationHandler::recordOutcome(IActivateAudioInterfaceAsyncOperation* operation) noexcept {
    HRESULT activationResult = E_FAIL;
    IUnknown* activated = nullptr;
    const HRESULT queryResult = operation->GetActivateResult(&activationResult, &activated);
    if (SUCCEEDED(queryResult) && SUCCEEDED(activationResult) && activated != nullptr) {
        const HRESULT asked = activated->QueryInterface(kIidAudioClient, audioClient_.putVoid());
        activateResult_ = S_OK;
        if (FAILED(asked) || !audioClient_) {
            activateResult_ = FAILED(asked) ? asked : E_NOINTERFACE;
            failedStep_ = "IUnknown::QueryInterface";
        }
    } else if (FAILED(queryResult)) {
        activateResult_ = queryResult;
        failedStep_ = "IActivateAudioInterfaceAsyncOperation::GetActivateResult";
    } else {
        // The activation itself failed, or succeeded with nothing to show for it.
        activateResult_ = FAILED(activationResult) ? activationResult : E_NOINTERFACE;
        failedStep_ = "ActivateAudioInterfaceAsync";
    }
    if (activated != nullptr) activated->Release();
}

HRESULT STDMETHODCALLTYPE
ActivationHandler::ActivateCompleted(IActivateAudioInterfaceAsyncOperation* activateOperation) {
    if (activateOperation != nullptr) recordOutcome(activateOperation);
    if (phase_.exchange(kCompleted) == kAbandoned) {
        // Nobody waits any more: a client delivered this late must not survive.
        audioClient_.reset();
    }
    SetEvent(completedEvent_.get());
    eventSignalled_.store(true);
    return S_OK;
}

HRESULT ActivationHandler::claimOutcome(ComPtr<IAudioClient>& audioClient) noexcept {
    bool completed = false;
    return claimOutcome(audioClient, completed);
}

HRESULT ActivationHandler::claimOutcome(ComPtr<IAudioClient>& audioClient,
                                        bool& completed) noexcept {
    completed = phase_.exchange(kAbandoned) == kCompleted;
    if (!completed) return E_FAIL;
    if (SUCCEEDED(activateResult_)) audioClient = std::move(audioClient_);
    return activateResult_;
}

void ActivationHandler::closeEventIfUnused() noexcept {
    if (eventSignalled_.load()) completedEvent_.close();
}

void ActivationHandler::interrupt() noexcept {
    if (completedEvent_) SetEvent(completedEvent_.get());
}

ActivationResult activateProcessLoopback(DWORD targetProcessId, PROCESS_LOOPBACK_MODE mode,
                                         ActivationHandler& handler,
                                         ComPtr<IAudioClient>& audioClient) {
    AUDIOCLIENT_ACTIVATION_PARAMS params = {};
    params.ActivationType = AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;
    params.ProcessLoopbackParams.TargetProcessId = targetProcessId;
    params.ProcessLoopbackParams.ProcessLoopbackMode = mode;

    PROPVARIANT activationParams;
    std::memset(&activationParams, 0, sizeof activationParams);
    activationParams.vt = VT_BLOB;
    activationParams.blob.cbSize = sizeof params;
    activationParams.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

    ActivationResult result;
    ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
    const HRESULT begun =
        ActivateAudioInterfaceAsync(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, kIidAudioClient,
                                    &activationParams, &handler, operation.put());
    if (FAILED(begun)) {
        operation.abandon();  // a refused begin hands out nothing to release
        result.outcome = ActivationOutcome::kBeginRefused;
        result.result = begun;
        return result;
    }
    WaitForSingleObject(handler.completedEvent(), kActivationWaitMs);
    operation.reset();
    bool completed = false;
    result.result = handler.claimOutcome(audioClient, completed);
    if (!completed) {
        result.outcome = ActivationOutcome::kTimedOut;
        result.result = kActivationTimedOut;
        result.step = "ActivateCompleted";
    } else if (FAILED(result.result) || !audioClient) {
        result.outcome = ActivationOutcome::kNoClient;
        result.step = handler.failedStep();
    } else {
        result.outcome = ActivationOutcome::kSuccess;
    }
    return result;
}

}  // namespace vrin
