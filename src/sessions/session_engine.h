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
