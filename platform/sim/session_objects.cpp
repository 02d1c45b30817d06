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

#include "interface_ids.h"
#include "sim_session_objects.h"
#include "sim_sessions.h"

namespace sim {

namespace {

// Answers the audio device and session interfaces from copies of the test table.
// createDeviceEnumerator hands out an enumerator, EnumAudioEndpoints copies the matching devices
// into a collection, and from there each object gives a copy of its own part to the next one it
// makes: device, session manager, session enumerator, session control. A later change to the table
// therefore shows only after a new EnumAudioEndpoints call. Each object counts its holders and
// deletes itself when the last one lets go, and the same steps feed the table's reference count.
bool sameIid(REFIID a, REFIID b) {
    return IsEqualIID(a, b) != 0;
}

// A counted reference per holder; every reference the add-on holds is counted for live().
template <typename Derived, typename... Interfaces>
class SessionObject : public Interfaces... {
public:
    // The new object already carries one reference, which passes to whoever receives the pointer
    // and is given back through Release.
    template <typename... Args>
    static Derived* create(Args&&... args) {
        // references_ starts at 1 without a call to AddRef, so that first reference is counted
        // here.
        noteSessionObjects(1);
        // The one place these objects are made; each deletes itself in its last Release.
        return new Derived(std::forward<Args>(args)...);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = static_cast<Derived*>(this)->interfaceFor(riid);
        // An unknown interface leaves null in *ppv and takes no reference, so there is nothing for
        // the caller to release.
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        noteSessionObjects(1);
        return references_.fetch_add(1) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // fetch_sub answers the value before the subtraction: with two holders it gives 2 and
        // remaining is 1. Taking the result from this one atomic step means that only one of
        // several threads releasing at once can see 0.
        const ULONG remaining = references_.fetch_sub(1) - 1;
        noteSessionObjects(-1);
        // The destructor is neither public nor virtual, so the delete must go through the derived
        // type. After it no member may be touched, which is why the local is returned.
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

    // With two interface bases, each answer must be cast to its own base before it becomes void*,
    // because the two base pointers differ. IUnknown gets the same pointer as the session control
    // interfaces, so an object has one identity however it is asked.
    void* interfaceFor(REFIID riid) {
        if (sameIid(riid, vrin::kIidUnknown) || sameIid(riid, vrin::kIidAudioSessionControl) ||
            sameIid(riid, vrin::kIidAudioSessionControl2)) {
            return static_cast<IAudioSessionControl2*>(this);
        }
        // A session without a peak offers no meter, and QueryInterface then answers E_NOINTERFACE.
        if (sameIid(riid, vrin::kIidAudioMeterInformation) && session_.peak) {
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
        // S_FALSE is a success code too, so a caller has to compare with S_OK; SUCCEEDED is true
        // for both answers.
        return session_.systemSounds ? S_OK : S_FALSE;
    }
    // Whoever came here through QueryInterface has a session with a peak; the 0 only covers a
    // session that has none.
    HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) override {
        if (peak == nullptr) return E_POINTER;
        *peak = session_.peak.value_or(0);
        return S_OK;
    }

    // The rest of the interfaces must be overridden for the class to be instantiable. These
    // methods leave their out parameters untouched.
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

    // There is a single interface base here, so `this` serves as the interface pointer without the
    // casts that SessionControl needs.
    void* interfaceFor(REFIID riid) {
        return sameIid(riid, vrin::kIidUnknown) || sameIid(riid, vrin::kIidAudioSessionEnumerator)
                   ? this
                   : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetCount(int* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<int>(sessions_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** session) override {
        if (session == nullptr) return E_POINTER;
        *session = nullptr;
        // The negative check comes first because a cast of -1 to size_t gives a huge number. With
        // three sessions, 0 to 2 pass and 3 answers E_INVALIDARG, with null already stored in
        // *session.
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
        return sameIid(riid, vrin::kIidUnknown) || sameIid(riid, vrin::kIidAudioSessionManager) ||
                       sameIid(riid, vrin::kIidAudioSessionManager2)
                   ? this
                   : nullptr;
    }

    // Every call makes a new enumerator over the same copied list, so repeated calls on one
    // manager list the same sessions.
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
        return sameIid(riid, vrin::kIidUnknown) || sameIid(riid, vrin::kIidDevice) ? this : nullptr;
    }

    HRESULT STDMETHODCALLTYPE Activate(REFIID riid, DWORD, PROPVARIANT*, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // A failure set for the device wins over the interface check, so it is answered whatever
        // interface was asked for. Zero and positive values let the activation go on.
        if (device_.activate < 0) return device_.activate;
        // The newer manager interface derives from the older one, so one object and one pointer
        // serve both requests.
        if (!sameIid(riid, vrin::kIidAudioSessionManager2) &&
            !sameIid(riid, vrin::kIidAudioSessionManager)) {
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
        return sameIid(riid, vrin::kIidUnknown) || sameIid(riid, vrin::kIidDeviceCollection)
                   ? this
                   : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<UINT>(devices_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        if (device == nullptr) return E_POINTER;
        *device = nullptr;
        // The index is unsigned, so the upper bound is the only one to check. Each successful call
        // makes a separate Device with its own reference.
        if (index >= devices_.size()) return E_INVALIDARG;
        *device = Device::create(devices_[index]);
        return S_OK;
    }

private:
    const std::vector<DeviceEntry> devices_;
};

bool flowMatches(DeviceFlow flow, EDataFlow asked) {
    // eAll takes both directions. Otherwise the two sides must agree on being render or not: a
    // capture device asked for with eCapture compares false with false and matches, while with
    // eRender it compares false with true and does not.
    if (asked == eAll) return true;
    return (flow == DeviceFlow::kRender) == (asked == eRender);
}

class DeviceEnumerator final : public SessionObject<DeviceEnumerator, IMMDeviceEnumerator> {
public:
    void* interfaceFor(REFIID riid) {
        return sameIid(riid, vrin::kIidUnknown) || sameIid(riid, vrin::kIidDeviceEnumerator)
                   ? this
                   : nullptr;
    }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                 IMMDeviceCollection** devices) override {
        if (devices == nullptr) return E_POINTER;
        *devices = nullptr;
        // This is a copy, so the table's lock is not held during the delay and tests can go on
        // changing the table meanwhile.
        const SessionsConfig config = sessionsConfig();
        // The delay comes before the configured failure, so a failing enumeration is slow as well.
        if (config.enumerationDelayMs > 0) {
            std::this_thread::sleep_for(
                std::chrono::duration<double, std::milli>(config.enumerationDelayMs));
        }
        if (config.enumAudioEndpoints < 0) return config.enumAudioEndpoints;
        std::vector<DeviceEntry> chosen;
        // audioDevices() returns a copy made after the delay. Moving entries out of it leaves the
        // table itself intact.
        for (DeviceEntry& device : audioDevices()) {
            // The state and the mask are bit sets, and one shared bit is enough. An active device
            // (1) passes a mask of 1; an unplugged one (8) gives 8 & 1 = 0 and is left out.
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
    // On a match the count goes from 1 to 2 and the Release below brings it back to 1, the
    // caller's reference. Without a match it goes from 1 to 0, the enumerator is deleted and *out
    // stays null.
    const HRESULT answer = enumerator->QueryInterface(riid, out);
    enumerator->Release();
    return answer;
}

}  // namespace sim
