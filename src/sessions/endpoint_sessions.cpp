// The sessions of every active output device, as the audio engine's session managers report
// them, named after their processes' executables.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "session_engine.h"
#include "session_source.h"

namespace vrin {

namespace {

constexpr DWORD kMaxImagePathLength = 32768;  // the longest path Windows has, in characters
constexpr DWORD kStillActive = 259;           // STILL_ACTIVE, the exit code of a running process

static_assert(sizeof(WCHAR) == sizeof(char16_t), "paths are UTF-16");

struct SessionFacts {
    DWORD processId = 0;
    bool active = false;
    std::optional<float> peak;
};

struct ProcessIdentity {
    bool running = false;
    std::string name;  // empty when the process cannot be asked
};

// Nothing when the session has no meter or the meter does not answer.
std::optional<float> peakOf(IUnknown* session) {
    ComPtr<IAudioMeterInformation> meter;
    if (FAILED(session->QueryInterface(kIidAudioMeterInformation, meter.putVoid())) || !meter) {
        return std::nullopt;
    }
    float peak = 0;
    if (FAILED(meter->GetPeakValue(&peak))) return std::nullopt;
    return peak;
}

// Nothing for the system sounds, an expired session, or one that does not say its process.
std::optional<SessionFacts> readSession(IAudioSessionControl* control) {
    ComPtr<IAudioSessionControl2> session;
    if (FAILED(control->QueryInterface(kIidAudioSessionControl2, session.putVoid())) || !session) {
        return std::nullopt;
    }
    if (session->IsSystemSoundsSession() == S_OK) return std::nullopt;
    AudioSessionState state = AudioSessionStateExpired;
    if (FAILED(session->GetState(&state)) || state == AudioSessionStateExpired) {
        return std::nullopt;
    }
    DWORD processId = 0;
    if (FAILED(session->GetProcessId(&processId)) || processId == 0) return std::nullopt;
    return SessionFacts{processId, state == AudioSessionStateActive, peakOf(session.get())};
}

// A device that fails on the way is left out; the others are still listed.
void collectDeviceSessions(IMMDevice* device, std::vector<SessionFacts>& into) {
    ComPtr<IAudioSessionManager2> manager;
    if (FAILED(
            device->Activate(kIidAudioSessionManager2, CLSCTX_ALL, nullptr, manager.putVoid())) ||
        !manager) {
        return;
    }
    ComPtr<IAudioSessionEnumerator> sessions;
    if (FAILED(manager->GetSessionEnumerator(sessions.put())) || !sessions) return;
    int count = 0;
    if (FAILED(sessions->GetCount(&count))) return;
    for (int index = 0; index < count; ++index) {
        ComPtr<IAudioSessionControl> control;
        if (FAILED(sessions->GetSession(index, control.put())) || !control) continue;
        if (std::optional<SessionFacts> facts = readSession(control.get())) into.push_back(*facts);
    }
}

struct DeviceSessions {
    std::vector<SessionFacts> sessions;
    std::uint32_t devices = 0;  // the active output devices, whether their sessions could be read
};

DeviceSessions collectAllDeviceSessions() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator,
                                enumerator.putVoid())) ||
        !enumerator) {
        throw SessionListFailure("CoCreateInstance failed");
    }
    ComPtr<IMMDeviceCollection> devices;
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.put())) ||
        !devices) {
        throw SessionListFailure("EnumAudioEndpoints failed");
    }
    UINT count = 0;
    if (FAILED(devices->GetCount(&count))) throw SessionListFailure("GetCount failed");
    DeviceSessions found;
    found.devices = count;
    for (UINT index = 0; index < count; ++index) {
        ComPtr<IMMDevice> device;
        if (FAILED(devices->Item(index, device.put())) || !device) continue;
        collectDeviceSessions(device.get(), found.sessions);
    }
    return found;
}

std::string imageBaseName(HANDLE process) {
    std::vector<WCHAR> path(kMaxImagePathLength);
    DWORD length = kMaxImagePathLength;
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return {};
    return baseName(utf8FromUtf16(reinterpret_cast<const char16_t*>(path.data()), length));
}

// The audio service may keep a session, and a handle to its process, after the process ended.
ProcessIdentity identify(DWORD processId) {
    UniqueProcessHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return {GetLastError() != ERROR_INVALID_PARAMETER, {}};
    DWORD exitCode = kStillActive;
    if (GetExitCodeProcess(process.get(), &exitCode) && exitCode != kStillActive) return {};
    return {true, imageBaseName(process.get())};
}

}  // namespace

SessionListing collectSessions() {
    // The multithreaded apartment, as the capture enters it; the result is not examined.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const DeviceSessions found = collectAllDeviceSessions();
    std::map<DWORD, ProcessIdentity> identities;
    SessionListing listing;
    listing.service.outputs = found.devices;
    for (const SessionFacts& session : found.sessions) {
        auto known = identities.find(session.processId);
        if (known == identities.end()) {
            known = identities.emplace(session.processId, identify(session.processId)).first;
        }
        if (!known->second.running) continue;
        listing.sessions.push_back(
            {session.processId, known->second.name, session.active, session.peak});
    }
    return listing;
}

}  // namespace vrin
