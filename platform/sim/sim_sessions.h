// The simulated engine's table of audio devices and their sessions, which the device enumerator
// it offers (IMMDeviceEnumerator and what hangs off it) answers from; and what tests read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_control.h"

namespace sim {

enum class SessionState { kInactive, kActive, kExpired };

// What OpenProcess finds of a session's process on the Linux layer. On Windows the real
// process answers instead.
enum class ProcessFate {
    kRunning,
    kGone,    // no such process
    kExited,  // ended, but still known to the system (a handle kept it)
    kDenied,  // may not be asked
};

struct SessionEntry {
    std::uint32_t processId = 0;
    std::string name;  // UTF-8, the executable's base name
    SessionState state = SessionState::kActive;
    std::optional<float> peak = 0.0f;  // nothing: the session has no meter
    bool systemSounds = false;
    ProcessFate process = ProcessFate::kRunning;
};

enum class DeviceFlow { kRender, kCapture };

struct DeviceEntry {
    std::string id;
    DeviceFlow flow = DeviceFlow::kRender;
    std::uint32_t state = 0x1;  // DEVICE_STATE_ACTIVE
    std::int32_t activate = 0;  // what IMMDevice::Activate answers when it fails
    std::vector<SessionEntry> sessions;
};

// Every member is optional: configureSessions() changes only what is given.
struct SessionsChange {
    std::optional<std::int32_t> createInstance;      // CoCreateInstance of the enumerator
    std::optional<std::int32_t> enumAudioEndpoints;  // IMMDeviceEnumerator::EnumAudioEndpoints
    std::optional<double> enumerationDelayMs;        // EnumAudioEndpoints blocks this long
};

struct SessionsConfig {
    std::int32_t createInstance = 0;
    std::int32_t enumAudioEndpoints = 0;
    double enumerationDelayMs = 0;
};

struct SessionsLive {
    std::int64_t objects = 0;          // references held on the enumeration's objects
    std::int64_t processHandles = -1;  // process handles open; -1 where the engine cannot see them
};

// The control surface: exported by the engine DLL on Windows.
SIM_API void setAudioDevices(std::vector<DeviceEntry> devices);
SIM_API void configureSessions(const SessionsChange& change);
// Empty table, default behaviour; what the add-on holds is left alone.
SIM_API void resetSessions();
SIM_API SessionsLive liveSessions();

// For the engine's objects.
std::vector<DeviceEntry> audioDevices();
SessionsConfig sessionsConfig();
void noteSessionObjects(std::int64_t delta);

}  // namespace sim
