// The engine's shared state and its control surface (sim_control.h).
#include "engine_core.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "audio_client.h"

namespace sim {

// Drives the simulated capture engine: it feeds packets, failures and settings in, and hands
// records and counts back out. A push or bare signal goes through queueAndWake(), which picks the
// newest matching live capture client, queues under the engine mutex and sets the samples event
// after letting go of it. Functions ending in Locked expect the caller to hold that mutex. It is
// not recursive, so record() and configSnapshot(), which take it themselves, must be called
// without it.
thread_local Thread currentThread = Thread::kJs;

namespace {

// Once the journal is this long, further calls are dropped and the oldest entries stay; reset()
// empties it.
constexpr std::size_t kJournalLimit = 4'000'000;

template <typename T>
std::vector<std::shared_ptr<T>> heldLocked(const std::vector<std::weak_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> held;
    for (const auto& weak : list) {
        // An expired entry gives null and is skipped, and so is an object that still exists but
        // whose own heldLocked() says no. The list's order is kept, oldest first, which the
        // newest-first searches rely on.
        if (auto object = weak.lock(); object && object->heldLocked()) held.push_back(object);
    }
    return held;
}

// What a push asks of the stream's format; the packets' frames and positions filled in.
PushResult preparePackets(std::vector<Packet>& packets, const StreamFormat& format) {
    const std::uint32_t frameBytes = format.bytesPerFrame();
    for (Packet& packet : packets) {
        if (packet.data == PacketData::kFrames) {
            // Only a silent packet given by frame count alone is filled: 480 frames of 8 bytes
            // become 3840 bytes.
            if (packet.silent && packet.bytes.empty() && packet.frames > 0) {
                // Silent packets carry garbage, never zeros: the reader must not copy them.
                packet.bytes.assign(static_cast<std::size_t>(packet.frames) * frameBytes, 0xA5);
            }
            continue;
        }
        // The first mismatch ends the push. Earlier packets may already have their frames filled
        // in, but the caller queues none of them.
        if ((packet.data == PacketData::kInt16 && format.isFloat) ||
            (packet.data == PacketData::kFloat32 && !format.isFloat)) {
            return PushResult::kWrongSampleType;
        }
        // With 4-byte frames, 10 bytes are refused and 12 bytes make 3 frames; an empty packet
        // passes with 0 frames.
        if (packet.bytes.size() % frameBytes != 0) return PushResult::kPartialFrame;
        packet.frames = static_cast<std::uint32_t>(packet.bytes.size() / frameBytes);
    }
    // Without positions of their own, the packets lie back to back and end now.
    std::int64_t position = qpcNow();
    // Walks from the last packet to the first, so that after the subtraction the position is the
    // packet's start. With now at 1,000,000 and two packets of 100,000 ticks each, the last starts
    // at 900,000 and the first at 800,000.
    for (auto packet = packets.rbegin(); packet != packets.rend(); ++packet) {
        position -= format.ticksOf(packet->frames);
        // A packet with its own position keeps it, yet its length still moves the ones before it
        // back.
        if (!packet->qpc) packet->qpc = position;
    }
    return PushResult::kQueued;
}

// Queues the packets (none for a bare signal) in the selected client and sets its samples
// event once.
PushResult queueAndWake(std::vector<Packet> packets, const Selector& selector) {
    std::shared_ptr<SamplesEvent> event;
    std::shared_ptr<CaptureClient> client;  // outlives the lock: its end may join a clock
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        client = selectedCaptureClientLocked(selector);
        if (!client) return PushResult::kNoCaptureClient;
        // The format belongs to the chosen stream, so the packets can only be checked once the
        // client is known, and under the mutex.
        const PushResult prepared = preparePackets(packets, client->stream()->formatLocked());
        // Leaves before the first enqueue, so a push is queued whole or not at all.
        if (prepared != PushResult::kQueued) return prepared;
        for (Packet& packet : packets) client->enqueueLocked(std::move(packet));
        event = client->stream()->samplesEventLocked();
        // Noted under the mutex and before the event is set, so a reader woken by the event cannot
        // ask for packets before the wake is on record.
        if (event) client->noteWakeLocked();
    }
    // Set outside the mutex, which the woken reader needs. A stream without an event still counts
    // as queued; its reader finds the packets by polling.
    if (event) setSamplesEvent(*event);
    return PushResult::kQueued;
}

}  // namespace

std::vector<std::shared_ptr<CaptureClient>> liveCaptureClientsLocked() {
    return heldLocked(engine().captureClients);
}

std::vector<std::shared_ptr<AudioClient>> liveStreamsLocked() {
    std::vector<std::shared_ptr<AudioClient>> live;
    const auto captureClients = liveCaptureClientsLocked();
    for (const auto& weak : engine().streams) {
        auto stream = weak.lock();
        if (!stream) continue;
        // A stream stays live through a capture client made from it, even when nothing holds the
        // stream itself any more.
        const bool held = stream->heldLocked() ||
                          std::any_of(captureClients.begin(), captureClients.end(),
                                      [&](const auto& c) { return c->stream() == stream; });
        if (held) live.push_back(std::move(stream));
    }
    return live;
}

std::shared_ptr<CaptureClient> selectedCaptureClientLocked(const Selector& selector) {
    auto live = liveCaptureClientsLocked();
    // The list runs oldest first, so of several matches the reverse walk meets the newest.
    for (auto client = live.rbegin(); client != live.rend(); ++client) {
        if ((*client)->matchesLocked(selector)) return *client;
    }
    return nullptr;
}

std::vector<std::shared_ptr<CaptureClient>> captureClientsLocked(
    const std::optional<Selector>& selector) {
    if (!selector) return liveCaptureClientsLocked();
    auto selected = selectedCaptureClientLocked(*selector);
    if (!selected) return {};
    return {std::move(selected)};
}

Engine& engine() {
    // Never destroyed: threads of the add-on and of the engine may still call in at exit.
    static Engine* const instance = new Engine();
    return *instance;
}

void record(const char* op) {
    Engine& e = engine();
    // The flag is read without the mutex, so with journaling off a call costs no lock. A call
    // racing with setJournaling() may land on either side of it.
    if (!e.journaling.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(e.mutex);
    if (e.journal.size() < kJournalLimit) e.journal.push_back({op, currentThread});
}

Config configSnapshot() {
    Engine& e = engine();
    // Returns a copy, so the caller can go on without the mutex and sees one consistent set of
    // settings even if configure() runs meanwhile.
    std::lock_guard<std::mutex> lock(e.mutex);
    return e.config;
}

std::string iidText(const GUID& g) {
    // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) and a terminator, 39 in all.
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
    // Reached only by a value outside the enumerators.
    return "js";
}

void reset() {
    Engine& e = engine();
    // Runs before the mutex is taken, because releasing the handlers calls into the add-on.
    cancelCompletions();
    resetPlatform();
    // Declared ahead of the lock so that these references end after it: the last one of a stream
    // joins its clock, which takes the same mutex.
    std::vector<std::shared_ptr<AudioClient>> streams;
    std::vector<std::shared_ptr<CaptureClient>> captureClients;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        // Settings, injected failures and records go back to their defaults. The object lists and
        // reference counts stay, since the add-on may still hold what they describe.
        e.config = Config{};
        e.journaling.store(true);
        e.journal.clear();
        e.failNextPacketSize.reset();
        e.failGetBuffer.reset();
        e.targetPlaying.reset();
        e.lastActivation.reset();
        e.lastInitialize.reset();
        e.activations.clear();
        e.initializations.clear();
        captureClients = liveCaptureClientsLocked();
        for (auto& client : captureClients) client->clearLocked();
        streams = liveStreamsLocked();
    }
    // A clock takes the engine mutex, so waiting for one to end with that mutex held would
    // deadlock.
    for (auto& stream : streams) stream->stopClock();
}

void configure(const ConfigChange& change) {
    std::lock_guard<std::mutex> lock(engine().mutex);
    Config& c = engine().config;
    // Only the fields present in the change are written, so successive calls add up: setting
    // lateMs alone leaves completionDelayMs as it was.
    if (change.activation) c.activation = *change.activation;
    if (change.hresult) c.hresult = *change.hresult;
    if (change.lateMs) c.lateMs = *change.lateMs;
    if (change.completionDelayMs) c.completionDelayMs = *change.completionDelayMs;
    if (change.initialize) c.initialize = *change.initialize;
    if (change.setEventHandle) c.setEventHandle = *change.setEventHandle;
    if (change.getService) c.getService = *change.getService;
    if (change.start) c.start = *change.start;
    if (change.clock) c.clock = *change.clock;
    if (change.unsupportedCalls) c.unsupportedCalls = *change.unsupportedCalls;
}

PushResult pushPackets(std::vector<Packet> packets, const Selector& selector) {
    return queueAndWake(std::move(packets), selector);
}

void signal(const Selector& selector) {
    // With no packets there is nothing to refuse, so only the wake remains; without a matching
    // client nothing happens.
    queueAndWake({}, selector);
}

bool failNext(CaptureOp op, std::int32_t hresult, const std::optional<Selector>& selector) {
    std::shared_ptr<CaptureClient> client;
    std::lock_guard<std::mutex> lock(engine().mutex);
    // Without a selector the failure is kept engine-wide, one for each operation. A second call
    // replaces the first, and the answer is true even with no client alive.
    if (!selector) {
        (op == CaptureOp::kGetNextPacketSize ? engine().failNextPacketSize
                                             : engine().failGetBuffer) = hresult;
        return true;
    }
    client = selectedCaptureClientLocked(*selector);
    if (!client) return false;
    client->failNextLocked(op, hresult);
    return true;
}

bool drained(const std::optional<Selector>& selector) {
    struct Waiting {
        std::shared_ptr<CaptureClient> client;
        std::shared_ptr<SamplesEvent> event;
        bool asked;
    };
    // Filled under the engine mutex and judged after it, because the idle check takes other locks.
    // The references also keep clients and events alive in between.
    std::vector<Waiting> waiting;
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        for (auto& client : captureClientsLocked(selector)) {
            // One queue with packets left settles the answer for all.
            if (!client->emptyLocked()) return false;
            waiting.push_back(
                {client, client->stream()->samplesEventLocked(), client->askedSinceWakeLocked()});
        }
    }
    // With no matching client the list is empty and the answer is true.
    return std::all_of(waiting.begin(), waiting.end(),
                       [](const Waiting& w) { return captureThreadIdle(w.event.get(), w.asked); });
}

int loseDevice(std::int32_t hresult, const std::optional<Selector>& selector) {
    std::vector<std::shared_ptr<CaptureClient>> lost;
    std::vector<std::shared_ptr<SamplesEvent>> events;
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        lost = captureClientsLocked(selector);
        for (auto& client : lost) {
            // The loss is marked before the event is set, so a reader that wakes up already finds
            // the stream lost.
            client->stream()->loseLocked(hresult);
            if (auto event = client->stream()->samplesEventLocked()) {
                client->noteWakeLocked();
                events.push_back(std::move(event));
            }
        }
    }
    for (auto& event : events) setSamplesEvent(*event);
    // Counts capture clients, not streams, and includes those without an event to wake them.
    return static_cast<int>(lost.size());
}

int setTargetPlaying(bool on, const std::optional<Selector>& selector) {
    std::vector<std::shared_ptr<AudioClient>> streams;
    std::lock_guard<std::mutex> lock(engine().mutex);
    if (!selector) {
        // This is the default for streams without a setting of their own, but the count returned
        // covers every live stream.
        engine().targetPlaying = on;
        streams = liveStreamsLocked();
        return static_cast<int>(streams.size());
    }
    for (auto& stream : liveStreamsLocked()) {
        if (stream->matchesLocked(*selector)) streams.push_back(stream);
    }
    if (streams.empty()) return 0;
    // Streams are listed oldest first, so the last match is the newest, and only that one changes.
    streams.back()->setTargetPlayingLocked(on);
    return 1;
}

std::vector<CaptureRecord> captures() {
    std::vector<std::shared_ptr<AudioClient>> streams;
    std::vector<CaptureRecord> records;
    std::lock_guard<std::mutex> lock(engine().mutex);
    streams = liveStreamsLocked();
    for (const auto& stream : streams) records.push_back(stream->recordLocked());
    return records;
}

std::vector<ActivationRecord> activations() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().activations;
}

std::vector<InitializeRecord> initializations() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().initializations;
}

std::vector<JournalEntry> journal() {
    std::lock_guard<std::mutex> lock(engine().mutex);
    return engine().journal;
}

Live live() {
    awaitDeliveries();  // what the add-on holds, not the engine's hold in its last instant
    Live now;
    // Events and threads are counted before the engine mutex is taken, so the platform's lock is
    // not nested in it; the counts are therefore not all from one instant.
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
    // The time is kept as a bare tick count so that it can be atomic and read without the mutex.
    // The initial 0 reads as the clock's epoch.
    return SteadyClock::time_point(SteadyClock::duration(engine().lastSamplesEventSet.load()));
}

void setJournaling(bool on) {
    // Entries already written stay, and reset() turns journaling on again.
    engine().journaling.store(on);
}

}  // namespace sim
