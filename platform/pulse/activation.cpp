// The engine's entry points besides events and windows: COM initialisation, the process-loopback
// activation, and the add-on's worker thread.
#include <pthread.h>

#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "audio_client.h"
#include "free_threaded_marshaler.h"

namespace pulse_backend {

namespace {

bool isProcessLoopbackPath(LPCWSTR path) {
    constexpr char16_t kPath[] = VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK;
    if (path == nullptr) return false;
    for (std::size_t i = 0; i < sizeof kPath / sizeof kPath[0]; ++i) {
        if (path[i] != kPath[i]) return false;
    }
    return true;
}

// The 12-byte blob: activation type, target process, loopback mode.
bool readLoopbackParams(const PROPVARIANT* params, AUDIOCLIENT_ACTIVATION_PARAMS& out) {
    if (params == nullptr || params->vt != VT_BLOB || params->blob.pBlobData == nullptr) {
        return false;
    }
    if (params->blob.cbSize != sizeof out) return false;
    std::memcpy(&out, params->blob.pBlobData, sizeof out);
    return out.ActivationType == AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;
}

std::optional<LoopbackCapture::Scope> scopeOf(PROCESS_LOOPBACK_MODE mode) {
    if (mode == PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE) {
        return LoopbackCapture::Scope::kTree;
    }
    if (mode == PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE) {
        return LoopbackCapture::Scope::kAllButTree;
    }
    return std::nullopt;
}

// Runs on its own thread, which holds what it needs: the operation and the handler.
void completeActivation(ComPtr<ActivationOperation> operation,
                        ComPtr<IActivateAudioInterfaceCompletionHandler> handler,
                        std::uint32_t targetProcessId, LoopbackCapture::Scope scope) {
    operation->activate(targetProcessId, scope);
    handler->ActivateCompleted(operation.get());
}

}  // namespace

}  // namespace pulse_backend

using namespace pulse_backend;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}

HRESULT WINAPI CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
    return linux_layer::FreeThreadedMarshaler::create(outer, marshaler);
}

HRESULT WINAPI
ActivateAudioInterfaceAsync(LPCWSTR deviceInterfacePath, REFIID riid, PROPVARIANT* activationParams,
                            IActivateAudioInterfaceCompletionHandler* completionHandler,
                            IActivateAudioInterfaceAsyncOperation** activationOperation) {
    if (completionHandler == nullptr || activationOperation == nullptr) return E_POINTER;
    AUDIOCLIENT_ACTIVATION_PARAMS params{};
    if (!isProcessLoopbackPath(deviceInterfacePath) || !IsEqualIID(riid, kIidAudioClient) ||
        !readLoopbackParams(activationParams, params)) {
        return E_INVALIDARG;
    }
    const std::optional<LoopbackCapture::Scope> scope =
        scopeOf(params.ProcessLoopbackParams.ProcessLoopbackMode);
    if (!scope) return E_INVALIDARG;
    try {
        ComPtr<ActivationOperation> operation = ActivationOperation::create();
        completionHandler->AddRef();
        auto handler = ComPtr<IActivateAudioInterfaceCompletionHandler>(completionHandler);
        IActivateAudioInterfaceAsyncOperation* handedOut = operation.share();
        try {
            // Detached: the thread owns its references, and the caller never waits past its
            // own time-out, so nobody has a join to do.
            std::thread(completeActivation, std::move(operation), std::move(handler),
                        params.ProcessLoopbackParams.TargetProcessId, *scope)
                .detach();
        } catch (const std::system_error&) {
            handedOut->Release();
            return E_OUTOFMEMORY;
        }
        *activationOperation = handedOut;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // extern "C"

// Named, so that a list of the process's threads tells the capture's apart.
std::thread engineStartThread(void (*entry)(void*), void* context) {
    std::thread thread(entry, context);
    pthread_setname_np(thread.native_handle(), "vrin-capture");
    return thread;
}

void engineJoinThread(std::thread& thread) {
    thread.join();
}
