// The platform declarations the simulated engine implements: on Windows the system's headers,
// on Linux the project's own layer. Also the interface identifiers the engine answers to, and
// the slots of the platform's IAudioClient that the Linux layer leaves out.
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h first: the audio headers build on its types.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objidl.h>
#else
#include "interface_ids.h"
#include "win32_layer.h"
#endif

namespace sim {

#ifdef _WIN32
// {00000000-0000-0000-C000-000000000046}
inline constexpr IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}
inline constexpr IID kIidAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
// {C8ADBD64-E71E-48A0-A4DE-185C395CD317}
inline constexpr IID kIidAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
// {72A22D78-CDE4-431D-B8CC-843A71199B6D}
inline constexpr IID kIidActivateOperation = {
    0x72A22D78, 0xCDE4, 0x431D, {0xB8, 0xCC, 0x84, 0x3A, 0x71, 0x19, 0x9B, 0x6D}};
// {41D949AB-9862-444A-80F6-C261334DA5EB}
inline constexpr IID kIidActivateCompletionHandler = {
    0x41D949AB, 0x9862, 0x444A, {0x80, 0xF6, 0xC2, 0x61, 0x33, 0x4D, 0xA5, 0xEB}};
// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
inline constexpr IID kIidAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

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
inline constexpr const IID& kIidUnknown = IID_IUnknown;
inline constexpr const IID& kIidAudioClient = IID_IAudioClient;
inline constexpr const IID& kIidAudioCaptureClient = IID_IAudioCaptureClient;
inline constexpr const IID& kIidActivateOperation = IID_IActivateAudioInterfaceAsyncOperation;
inline constexpr const IID& kIidActivateCompletionHandler =
    IID_IActivateAudioInterfaceCompletionHandler;
inline constexpr const IID& kIidAgileObject = IID_IAgileObject;

using AudioClientInterface = IAudioClient;
#endif

// What the platform answers, on its older versions, for a completion handler that is not agile.
constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000Eu);  // E_ILLEGAL_METHOD_CALL

}  // namespace sim
