// The simulated engine's device enumerator and what hangs off it (device collection, device,
// session manager, session enumerator, session control with its meter), answering from the
// table that tests set. Each enumeration works on the table as it was at EnumAudioEndpoints.
#ifdef _WIN32
#include <windows.h>
// windows.h first: the audio headers build on its types.
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include "audio_session_extras.h"
#else
#include "audio_sessions_layer.h"
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "sim_session_objects.h"
#include "sim_sessions.h"

namespace sim {

namespace {

// {00000000-0000-0000-C000-000000000046}
constexpr IID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {A95664D2-9614-4F35-A746-DE8DB63617E6}
constexpr IID kIidDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
// {0BD7A1BE-7A1A-44DB-8397-CC5392387B5E}
constexpr IID kIidDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
// {D666063F-1587-4E43-81F1-B948E807363F}
constexpr IID kIidDevice = {
    0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
// {BFA971F1-4D5E-40BB-935E-967039BFBEE4}
constexpr IID kIidSessionManager = {
    0xBFA971F1, 0x4D5E, 0x40BB, {0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF, 0xBE, 0xE4}};
// {77AA99A0-1BD6-484F-8BC7-2C654C9A9B6F}
constexpr IID kIidSessionManager2 = {
    0x77AA99A0, 0x1BD6, 0x484F, {0x8B, 0xC7, 0x2C, 0x65, 0x4C, 0x9A, 0x9B, 0x6F}};
// {E2F5BB11-0570-40CA-ACDD-3AA01277DEE8}
constexpr IID kIidSessionEnumerator = {
    0xE2F5BB11, 0x0570, 0x40CA, {0xAC, 0xDD, 0x3A, 0xA0, 0x12, 0x77, 0xDE, 0xE8}};
// {F4B1A599-7266-4319-A8CA-E70ACB11E8CD}
constexpr IID kIidSessionControl = {
    0xF4B1A599, 0x7266, 0x4319, {0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11, 0xE8, 0xCD}};
// {BFB7FF88-7239-4FC9-8FA2-07C950BE9C6D}
constexpr IID kIidSessionControl2 = {
    0xBFB7FF88, 0x7239, 0x4FC9, {0x8F, 0xA2, 0x07, 0xC9, 0x50, 0xBE, 0x9C, 0x6D}};
// {C02216F6-8C67-4B5B-9D00-D008E73E0064}
constexpr IID kIidMeterInformation = {
    0xC02216F6, 0x8C67, 0x4B5B, {0x9D, 0x00, 0xD0, 0x08, 0xE7, 0x3E, 0x00, 0x64}};

bool sameIid(REFIID a, REFIID b) {
    return IsEqualIID(a, b) != 0;
}

// A counted reference per holder; every reference the add-on holds is counted for live().
template <typename Derived, typename... Interfaces>
class SessionObject : public Interfaces... {
public:
    template <typename... Args>
    static Derived* create(Args&&... args) {
        noteSessionObjects(1);
        // The one place these objects are made; each deletes itself in its last Release.
        return new Derived(std::forward<Args>(args)...);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = static_cast<Derived*>(this)->interfaceFor(riid);
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        noteSessionObjects(1);
        return references_.fetch_add(1) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = references_.fetch_sub(1) - 1;
        noteSessionObjects(-1);
        if (remaining == 0) delete static_cast<Derived*>(this);
        return remaining;
    }

protected:
    SessionObject() = default;
    ~SessionObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

class SessionControl final
    : public SessionObject<SessionControl, IAudioSessionControl2, IAudioMeterInformation> {
public:
    explicit SessionControl(SessionEntry session) : session_(std::move(session)) {}

    void* interfaceFor(REFIID riid) {
        if (sameIid(riid, kIidUnknown) || sameIid(riid, kIidSessionControl) ||
            sameIid(riid, kIidSessionControl2)) {
            return static_cast<IAudioSessionControl2*>(this);
        }
        if (sameIid(riid, kIidMeterInformation) && session_.peak) {
            return static_cast<IAudioMeterInformation*>(this);
        }
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override {
        if (state == nullptr) return E_POINTER;
        switch (session_.state) {
            case SessionState::kInactive: *state = AudioSessionStateInactive; break;
            case SessionState::kActive: *state = AudioSessionStateActive; break;
            case SessionState::kExpired: *state = AudioSessionStateExpired; break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* processId) override {
        if (processId == nullptr) return E_POINTER;
        *processId = session_.processId;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override {
        return session_.systemSounds ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) override {
        if (peak == nullptr) return E_POINTER;
        *peak = session_.peak.value_or(0);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }

private:
    const SessionEntry session_;
};

class SessionEnumerator final : public SessionObject<SessionEnumerator, IAudioSessionEnumerator> {
public:
    explicit SessionEnumerator(std::vector<SessionEntry> sessions)
        : sessions_(std::move(sessions)) {}

    void* interfaceFor(REFIID riid) {
        return sameIid(riid, kIidUnknown) || sameIid(riid, kIidSessionEnumerator) ? this : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<int>(sessions_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** session) override {
        if (session == nullptr) return E_POINTER;
        *session = nullptr;
        if (index < 0 || static_cast<std::size_t>(index) >= sessions_.size()) return E_INVALIDARG;
        *session = SessionControl::create(sessions_[static_cast<std::size_t>(index)]);
        return S_OK;
    }

private:
    const std::vector<SessionEntry> sessions_;
};

class SessionManager final : public SessionObject<SessionManager, IAudioSessionManager2> {
public:
    explicit SessionManager(std::vector<SessionEntry> sessions) : sessions_(std::move(sessions)) {}

    void* interfaceFor(REFIID riid) {
        return sameIid(riid, kIidUnknown) || sameIid(riid, kIidSessionManager) ||
                       sameIid(riid, kIidSessionManager2)
                   ? this
                   : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** sessions) override {
        if (sessions == nullptr) return E_POINTER;
        *sessions = SessionEnumerator::create(sessions_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD,
                                                     IAudioSessionControl**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR,
                                                       IAudioVolumeDuckNotification*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
        return E_NOTIMPL;
    }

private:
    const std::vector<SessionEntry> sessions_;
};

class Device final : public SessionObject<Device, IMMDevice> {
public:
    explicit Device(DeviceEntry device) : device_(std::move(device)) {}

    void* interfaceFor(REFIID riid) {
        return sameIid(riid, kIidUnknown) || sameIid(riid, kIidDevice) ? this : nullptr;
    }

    HRESULT STDMETHODCALLTYPE Activate(REFIID riid, DWORD, PROPVARIANT*, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (device_.activate < 0) return device_.activate;
        if (!sameIid(riid, kIidSessionManager2) && !sameIid(riid, kIidSessionManager)) {
            return E_NOINTERFACE;
        }
        *out = static_cast<IAudioSessionManager2*>(SessionManager::create(device_.sessions));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        if (state == nullptr) return E_POINTER;
        *state = device_.state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }

private:
    const DeviceEntry device_;
};

class DeviceCollection final : public SessionObject<DeviceCollection, IMMDeviceCollection> {
public:
    explicit DeviceCollection(std::vector<DeviceEntry> devices) : devices_(std::move(devices)) {}

    void* interfaceFor(REFIID riid) {
        return sameIid(riid, kIidUnknown) || sameIid(riid, kIidDeviceCollection) ? this : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<UINT>(devices_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        if (device == nullptr) return E_POINTER;
        *device = nullptr;
        if (index >= devices_.size()) return E_INVALIDARG;
        *device = Device::create(devices_[index]);
        return S_OK;
    }

private:
    const std::vector<DeviceEntry> devices_;
};

bool flowMatches(DeviceFlow flow, EDataFlow asked) {
    if (asked == eAll) return true;
    return (flow == DeviceFlow::kRender) == (asked == eRender);
}

class DeviceEnumerator final : public SessionObject<DeviceEnumerator, IMMDeviceEnumerator> {
public:
    void* interfaceFor(REFIID riid) {
        return sameIid(riid, kIidUnknown) || sameIid(riid, kIidDeviceEnumerator) ? this : nullptr;
    }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                 IMMDeviceCollection** devices) override {
        if (devices == nullptr) return E_POINTER;
        *devices = nullptr;
        const SessionsConfig config = sessionsConfig();
        if (config.enumerationDelayMs > 0) {
            std::this_thread::sleep_for(
                std::chrono::duration<double, std::milli>(config.enumerationDelayMs));
        }
        if (config.enumAudioEndpoints < 0) return config.enumAudioEndpoints;
        std::vector<DeviceEntry> chosen;
        for (DeviceEntry& device : audioDevices()) {
            if (flowMatches(device.flow, flow) && (device.state & stateMask) != 0) {
                chosen.push_back(std::move(device));
            }
        }
        *devices = DeviceCollection::create(std::move(chosen));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
};

}  // namespace

HRESULT createDeviceEnumerator(REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const SessionsConfig config = sessionsConfig();
    if (config.createInstance < 0) return config.createInstance;
    DeviceEnumerator* enumerator = DeviceEnumerator::create();
    const HRESULT answer = enumerator->QueryInterface(riid, out);
    enumerator->Release();
    return answer;
}

}  // namespace sim
