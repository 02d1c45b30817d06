// Everything the session listing asks of the platform: COM object creation, the device
// enumerator, each device's session manager, its sessions and their meters, and the process
// queries. On Windows the names come from the system headers; elsewhere from the project's own
// layer, behind which the simulated engine answers.
//
// Operations and what the listing relies on:
//   CoCreateInstance(CLSID_MMDeviceEnumerator)  one reference to the device enumerator
//   IMMDeviceEnumerator::EnumAudioEndpoints     eRender, DEVICE_STATE_ACTIVE: output devices in use
//   IMMDeviceCollection::GetCount / Item        the devices, one reference each
//   IMMDevice::Activate(IAudioSessionManager2)  the device's session manager
//   IAudioSessionManager2::GetSessionEnumerator a snapshot of the device's sessions
//   IAudioSessionEnumerator::GetCount / GetSession
//   IAudioSessionControl::GetState              active, inactive or expired
//   IAudioSessionControl2::GetProcessId         the session's process (its first, for several)
//   IAudioSessionControl2::IsSystemSoundsSession  S_OK for the system sounds
//   IAudioMeterInformation::GetPeakValue        QueryInterface on the session control; 0 to 1
//   OpenProcess / QueryFullProcessImageNameW    the executable's path; GetLastError tells a gone
//                                               process (ERROR_INVALID_PARAMETER) from others
// Every HRESULT is tested by its sign, except IsSystemSoundsSession's S_OK against S_FALSE.
#pragma once

#include "../platform_api.h"

#ifdef _WIN32
#include <audiopolicy.h>

#include "audio_session_extras.h"
#else
#include "audio_sessions_layer.h"
#endif

#include <utility>

namespace vrin {

// {BCDE0395-E52F-467C-8E3D-C4579291692E}
constexpr CLSID kClsidDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
// {A95664D2-9614-4F35-A746-DE8DB63617E6}
constexpr IID kIidDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
// {77AA99A0-1BD6-484F-8BC7-2C654C9A9B6F}
constexpr IID kIidAudioSessionManager2 = {
    0x77AA99A0, 0x1BD6, 0x484F, {0x8B, 0xC7, 0x2C, 0x65, 0x4C, 0x9A, 0x9B, 0x6F}};
// {BFB7FF88-7239-4FC9-8FA2-07C950BE9C6D}
constexpr IID kIidAudioSessionControl2 = {
    0xBFB7FF88, 0x7239, 0x4FC9, {0x8F, 0xA2, 0x07, 0xC9, 0x50, 0xBE, 0x9C, 0x6D}};
// {C02216F6-8C67-4B5B-9D00-D008E73E0064}
constexpr IID kIidAudioMeterInformation = {
    0xC02216F6, 0x8C67, 0x4B5B, {0x9D, 0x00, 0xD0, 0x08, 0xE7, 0x3E, 0x00, 0x64}};

// Owns one process handle.
class UniqueProcessHandle {
public:
    explicit UniqueProcessHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueProcessHandle(const UniqueProcessHandle&) = delete;
    UniqueProcessHandle& operator=(const UniqueProcessHandle&) = delete;
    ~UniqueProcessHandle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    HANDLE handle_;
};

}  // namespace vrin
