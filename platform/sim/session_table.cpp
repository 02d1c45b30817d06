// The table that tests set, kept apart from the objects that answer from it.
#include <atomic>
#include <mutex>
#include <utility>

#include "sim_session_processes.h"
#include "sim_sessions.h"

namespace sim {

namespace {

// Keeps the devices and settings that tests choose, and counts the references held on the session
// objects. Setters change the table and getters copy it out under one mutex, so a caller works on
// its copy without holding the lock. The count is atomic and needs no lock.
struct SessionTable {
    std::mutex mutex;
    std::vector<DeviceEntry> devices;
    SessionsConfig config;
    std::atomic<std::int64_t> objects{0};
};

SessionTable& table() {
    // Never destroyed: a listing may still run on another thread at exit.
    static SessionTable* const instance = new SessionTable();
    return *instance;
}

}  // namespace

void setAudioDevices(std::vector<DeviceEntry> devices) {
    offerDeviceEnumerator();
    std::lock_guard<std::mutex> lock(table().mutex);
    table().devices = std::move(devices);
}

void configureSessions(const SessionsChange& change) {
    offerDeviceEnumerator();
    std::lock_guard<std::mutex> lock(table().mutex);
    SessionsConfig& config = table().config;
    // A field that is not given keeps its current value.
    if (change.createInstance) config.createInstance = *change.createInstance;
    if (change.enumAudioEndpoints) config.enumAudioEndpoints = *change.enumAudioEndpoints;
    if (change.enumerationDelayMs) config.enumerationDelayMs = *change.enumerationDelayMs;
}

void resetSessions() {
    std::lock_guard<std::mutex> lock(table().mutex);
    // The reference count is left alone: objects still held lower it themselves when they are
    // released.
    table().devices.clear();
    table().config = SessionsConfig{};
}

SessionsLive liveSessions() {
    return {table().objects.load(), openProcessHandles()};
}

std::vector<DeviceEntry> audioDevices() {
    std::lock_guard<std::mutex> lock(table().mutex);
    return table().devices;
}

SessionsConfig sessionsConfig() {
    std::lock_guard<std::mutex> lock(table().mutex);
    return table().config;
}

void noteSessionObjects(std::int64_t delta) {
    table().objects.fetch_add(delta);
}

}  // namespace sim
