// The engine's shared state and its control surface (sim_control.h).
#include "engine_core.h"

#include <cstdio>
#include <utility>

#include "audio_client.h"

namespace sim {

thread_local Thread currentThread = Thread::kJs;

namespace {

constexpr std::size_t kJournalLimit = 4'000'000;

// The active capture client and its samples event, for the engine's own wake-ups.
std::shared_ptr<SamplesEvent> activeSamplesEventLocked(std::shared_ptr<CaptureClient>& client) {
    client = engine().activeCaptureClient.lock();
    return client ? client->stream()->samplesEventLocked() : nullptr;
}

// Queues the packets (none for a bare signal) and sets the samples event once; false when no
// capture client is live.
bool queueAndWake(std::vector<Packet> packets) {
    std::shared_ptr<SamplesEvent> event;
    std::shared_ptr<CaptureClient> client;  // outlives the lock: its end may join a clock
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        event = activeSamplesEventLocked(client);
        if (!client) return false;
        for (Packet& packet : packets) client->enqueueLocked(std::move(packet));
        if (event) client->noteWakeLocked();
    }
    if (event) setSamplesEvent(*event);
    return true;
}

}  // namespace

Engine& engine() {
    // Never destroyed: threads of the add-on and of the engine may still call in at exit.
    static Engine* const instance = new Engine();
    return *instance;
}

void record(const char* op) {
    Engine& e = engine();
    if (!e.journaling.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(e.mutex);
    if (e.journal.size() < kJournalLimit) e.journal.push_back({op, currentThread});
}

Config configSnapshot() {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    return e.config;
}

std::string iidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

const char* threadName(Thread thread) {
    switch (thread) {
        case Thread::kJs: return "js";
        case Thread::kCapture: return "capture";
        case Thread::kEngine: return "engine";
    }
    return "js";
}

void reset() {
    Engine& e = engine();
    cancelCompletions();
    resetPlatform();
    std::vector<std::shared_ptr<AudioClient>> streams;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.config = Config{};
        e.journaling.store(true);
        e.journal.clear();
        e.failNextPacketSize.reset();
        e.failGetBuffer.reset();
        e.lastActivation.reset();
        e.lastInitialize.reset();
        if (auto client = e.activeCaptureClient.lock()) {
            client->clearLocked();
            streams.push_back(client->stream());
        }
    }
    for (auto& stream : streams) stream->stopClock();
}

void configure(const ConfigChange& change) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    Config& c = engine().config;
    if (change.activation) c.activation = *change.activation;
    if (change.hresult) c.hresult = *change.hresult;
    if (change.lateMs) c.lateMs = *change.lateMs;
    if (change.completionDelayMs) c.completionDelayMs = *change.completionDelayMs;
    if (change.initialize) c.initialize = *change.initialize;
    if (change.setEventHandle) c.setEventHandle = *change.setEventHandle;
    if (change.getService) c.getService = *change.getService;
    if (change.start) c.start = *change.start;
    if (change.clock) c.clock = *change.clock;
}

bool pushPackets(std::vector<Packet> packets) {
    return queueAndWake(std::move(packets));
}

void signal() {
    queueAndWake({});
}

void failNext(CaptureOp op, std::int32_t hresult) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (op == CaptureOp::kGetNextPacketSize) {
        engine().failNextPacketSize = hresult;
    } else {
        engine().failGetBuffer = hresult;
    }
}

bool drained() {
    std::shared_ptr<SamplesEvent> event;
    std::shared_ptr<CaptureClient> client;
    bool asked = false;
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        event = activeSamplesEventLocked(client);
        if (!client) return true;
        if (!client->emptyLocked()) return false;
        asked = client->askedSinceWakeLocked();
    }
    return captureThreadIdle(event.get(), asked);
}

std::vector<JournalEntry> journal() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().journal;
}

Live live() {
    awaitDeliveries();  // what the add-on holds, not the engine's hold in its last instant
    Live now;
    now.events = liveEvents();
    now.threads = liveThreads();
    std::lock_guard<std::mutex> lock(engine().mutex);
    now.audioClients = engine().audioClientRefs;
    now.captureClients = engine().captureClientRefs;
    now.operations = engine().operationRefs;
    return now;
}

std::optional<ActivationRecord> lastActivation() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().lastActivation;
}

std::optional<InitializeRecord> lastInitialize() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().lastInitialize;
}

SteadyClock::time_point lastSamplesEventSet() {
    return SteadyClock::time_point(SteadyClock::duration(engine().lastSamplesEventSet.load()));
}

void setJournaling(bool on) {
    engine().journaling.store(on);
}

}  // namespace sim
