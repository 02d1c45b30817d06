// Control surface of the simulated audio engine: what tests use to inject behaviour, feed
// packets and watch what the add-on asks of the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

enum class Activation {
    kComplete,
    kRefuse,
    kQueryFails,
    kActivationFails,
    kNoInterface,
    kNotAudioClient,
    kNever,
    kLate,
};

struct Clock {
    double periodMs = 10;
    double toneHz = 440;
};

// Every member is optional: configure() changes only what is given.
struct ConfigChange {
    std::optional<Activation> activation;
    std::optional<std::int32_t> hresult;
    std::optional<double> lateMs;
    std::optional<double> completionDelayMs;
    std::optional<std::int32_t> initialize;
    std::optional<std::int32_t> setEventHandle;
    std::optional<std::int32_t> getService;
    std::optional<std::int32_t> start;
    std::optional<std::optional<Clock>> clock;  // an empty inner value turns the clock off
};

struct Packet {
    std::vector<std::uint8_t> bytes;  // frames x 4 bytes; empty for the zero-frame anomaly
    std::uint32_t frames = 0;
    bool silent = false;
};

enum class Thread { kJs, kCapture, kEngine };

struct JournalEntry {
    std::string op;
    Thread thread;
};

struct Live {
    std::int64_t events = 0;
    std::int64_t audioClients = 0;
    std::int64_t captureClients = 0;
    std::int64_t operations = 0;
    std::int64_t threads = 0;
};

struct ActivationRecord {
    std::string devicePath;  // UTF-8
    std::string iid;         // registry form, upper case
    std::uint16_t vt = 0;
    std::vector<std::uint8_t> params;
};

struct InitializeRecord {
    std::int32_t shareMode = 0;
    std::uint32_t streamFlags = 0;
    std::int64_t bufferDuration = 0;
    std::int64_t periodicity = 0;
    std::optional<std::string> sessionGuid;
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
};

enum class CaptureOp { kGetNextPacketSize, kGetBuffer };

struct NoCaptureClient : std::runtime_error {
    NoCaptureClient() : std::runtime_error("no capture client is live") {}
};

void reset();
void addWindow(std::uint64_t handle, std::uint32_t processId);
void configure(const ConfigChange& change);
// Queues the packets in the active capture client, then sets its samples event once.
void pushPackets(std::vector<Packet> packets);
void failNext(CaptureOp op, std::int32_t hresult);
void signal();
// The queue is empty and the capture thread is back in its wait, or gone.
bool drained();
std::vector<JournalEntry> journal();
Live live();
std::optional<ActivationRecord> lastActivation();
std::optional<InitializeRecord> lastInitialize();

const char* threadName(Thread thread);

// For benchmarks. When the engine last set a samples event (pushPackets, signal or the clock),
// taken just before the set: the start of a packet's way to the reader.
std::chrono::steady_clock::time_point lastSamplesEventSet();
// Whether platform calls go into the journal (on by default and after reset()); off keeps the
// journal's own growth out of memory and CPU figures.
void setJournaling(bool on);

}  // namespace sim
