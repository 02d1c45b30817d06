// The Windows interfaces of the audio-session enumeration (devices, their session managers,
// sessions and meters), the process queries and COM object creation, declared for Linux builds
// under the platform's names. The interfaces are complete and in the platform's slot order, so
// that the simulated engine's objects build the same against these and the system headers.
#pragma once

#include "win32_layer.h"

using UINT = std::uint32_t;
using LPWSTR = WCHAR*;
using PDWORD = DWORD*;
using LPUNKNOWN = IUnknown*;
using CLSID = GUID;
using REFCLSID = const CLSID&;
using LPCGUID = const GUID*;

// EnumAudioEndpoints accepts eAll to list both directions at once. A default endpoint belongs to
// one direction, so GetDefaultAudioEndpoint is asked with eRender or eCapture.
enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AudioSessionState {
    AudioSessionStateInactive = 0,
    AudioSessionStateActive = 1,
    AudioSessionStateExpired = 2,
};

// Each state is a bit of its own, so a dwStateMask can combine several: active or unplugged
// devices are 0x1 | 0x8 = 0x9. The four bits together make the 0xF of DEVICE_STATEMASK_ALL.
constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
// Contains the CLSCTX_INPROC_SERVER bit: 0x17 is 0x10 + 0x4 + 0x2 + 0x1.
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
// The ERROR_ values are what GetLastError answers, not HRESULTs: FAILED(5) is false because 5 is
// positive. HRESULT_FROM_WIN32 turns 5 into 0x80070005, which FAILED recognises.
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// Only passed through, never called.
struct IPropertyStore;
// A forward declaration is enough for a pointer parameter, so the methods that take these types
// keep their slots and signatures. Calling through such a pointer would not compile.
struct IMMNotificationClient;
struct ISimpleAudioVolume;
struct IAudioSessionEvents;
struct IAudioSessionNotification;
struct IAudioVolumeDuckNotification;

// IUnknown's three methods fill slots 0 to 2, so GetPeakValue is slot 3. Callers reach a method by
// its slot, so one that is moved, inserted or removed shifts those after it.
struct IAudioMeterInformation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* pfPeak) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* pnChannelCount) = 0;
    // The caller supplies afPeakValues with room for u32ChannelCount floats, the count having come
    // from GetMeteringChannelCount.
    virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 u32ChannelCount,
                                                            float* afPeakValues) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;

protected:
    ~IAudioMeterInformation() = default;
};

// Its nine methods take slots 3 to 11, so anything added here would push the methods of
// IAudioSessionControl2 off their places.
struct IAudioSessionControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* pRetVal) = 0;
    // On Windows the callee allocates the string and the caller frees it with CoTaskMemFree, as
    // with the other LPWSTR* results here.
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID Override, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;

protected:
    // Not virtual on purpose: a virtual destructor would take table entries of its own, and the
    // derived interface would no longer start at slot 12.
    ~IAudioSessionControl() = default;
};

// GetSession hands out the base interface, so a caller gets this one through QueryInterface. The
// result of IsSystemSoundsSession has to be compared with S_OK itself, because SUCCEEDED is true
// of S_FALSE (1) too.
struct IAudioSessionControl2 : IAudioSessionControl {
    virtual HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* pRetVal) = 0;
    // Tells apart the instances of a session, which can share the identifier that
    // GetSessionIdentifier answers.
    virtual HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pRetVal) = 0;
    // S_OK for the system-sounds session, S_FALSE for any other.
    virtual HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL optOut) = 0;

protected:
    ~IAudioSessionControl2() = default;
};

struct IAudioSessionEnumerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(int* SessionCount) = 0;
    // SessionCount is an index here, despite its name: with a GetCount of 3 the valid values are
    // 0, 1 and 2. The caller owns the reference it receives and must release it.
    virtual HRESULT STDMETHODCALLTYPE GetSession(int SessionCount,
                                                 IAudioSessionControl** Session) = 0;

protected:
    ~IAudioSessionEnumerator() = default;
};

struct IAudioSessionManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAudioSessionControl(
        LPCGUID AudioSessionGuid, DWORD StreamFlags, IAudioSessionControl** SessionControl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID AudioSessionGuid,
                                                           DWORD StreamFlags,
                                                           ISimpleAudioVolume** AudioVolume) = 0;

protected:
    ~IAudioSessionManager() = default;
};

// The two methods of the base take slots 3 and 4, so GetSessionEnumerator is slot 5.
struct IAudioSessionManager2 : IAudioSessionManager {
    virtual HRESULT STDMETHODCALLTYPE
    GetSessionEnumerator(IAudioSessionEnumerator** SessionEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterDuckNotification(LPCWSTR sessionID, IAudioVolumeDuckNotification* duckNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterDuckNotification(IAudioVolumeDuckNotification* duckNotification) = 0;

protected:
    ~IAudioSessionManager2() = default;
};

struct IMMDevice : IUnknown {
    // The way from a device to its session manager or meter: iid names the interface wanted, and
    // ppInterface receives a pointer of exactly that type, with a reference the caller releases.
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx,
                                               PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                                        IPropertyStore** ppProperties) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
    // Answers one of the DEVICE_STATE_ bits, unlike a session's GetState, which answers an
    // AudioSessionState.
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;

protected:
    ~IMMDevice() = default;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    // Counts from zero up to GetCount minus one. The index is unsigned, so a loop down to zero
    // must not test for a negative value.
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;

protected:
    ~IMMDeviceCollection() = default;
};

// The root of the enumeration, made with CoCreateInstance. From here the path runs through the
// collection to a device, by Activate to its session manager, on to the session enumerator and
// each session, whose process id then goes to OpenProcess.
struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

extern "C" {
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv);
// Failure is a null handle, with the reason in GetLastError. A handle that was opened must go to
// CloseHandle.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// lpdwSize goes in as the buffer's capacity in characters, not bytes, and comes back as the length
// without the terminator. A buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName,
                                       PDWORD lpdwSize);
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Has to be read straight after the call that failed, since a later call may overwrite the value.
DWORD WINAPI GetLastError();
}
