// The platform declarations the simulated engine implements: on Windows the system's headers,
// on Linux the project's own layer. Also the interface identifiers the engine answers to (from
// the module's one list), and the slots of the platform's IAudioClient that the Linux layer
// leaves out.
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h first: the audio headers build on its types.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objidl.h>
#else
#include "win32_layer.h"
#endif

#include "interface_ids.h"

namespace sim {

using vrin::kIidActivateAsyncOperation;
using vrin::kIidActivateCompletionHandler;
using vrin::kIidAgileObject;
using vrin::kIidAudioCaptureClient;
using vrin::kIidAudioClient;
using vrin::kIidUnknown;

#ifdef _WIN32
// The slots of IAudioClient the add-on never calls: the platform's interface has them.
struct AudioClientInterface : IAudioClient {
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                                WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
};
#else
using AudioClientInterface = IAudioClient;
#endif

// What the platform answers, on its older versions, for a completion handler that is not agile.
constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000Eu);  // E_ILLEGAL_METHOD_CALL

}  // namespace sim
