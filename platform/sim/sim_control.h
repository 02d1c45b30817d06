// Control surface of the simulated audio engine: what tests use to inject behaviour, feed
// packets and watch what the add-on asks of the platform. On Windows the engine is a DLL of its
// own (mmdevapi.dll) and its callers are other modules, each with its own copy of the C++
// runtime: no exception crosses this surface, failures are answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(SIM_ENGINE_BUILD)
#define SIM_API __declspec(dllexport)
#elif defined(_WIN32)
#define SIM_API __declspec(dllimport)
#else
#define SIM_API __attribute__((visibility("default")))
#endif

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

// A span of a stream's time, in ms from its Start.
struct TimeWindow {
    double fromMs = 0;
    double toMs = 0;
};

// What the clock delivers while the target renders nothing.
enum class IdleDelivery { kNone, kSilent };

struct Clock {
    double periodMs = 10;
    double toneHz = 440;
    // The target renders only inside these windows; empty: always.
    std::optional<std::vector<TimeWindow>> playing{};
    IdleDelivery whileIdle = IdleDelivery::kNone;
    std::vector<TimeWindow> hidden{};  // playing, but every sample is zero (not flagged)
    std::vector<TimeWindow> stalls{};  // nothing delivered; the backlog comes at the end
};

// Names one live stream: the fields given must match, the others match any. The newest live
// stream that matches is the one named.
struct Selector {
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> mode;  // PROCESS_LOOPBACK_MODE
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
    std::optional<bool> unsupportedCalls;
};

// How a packet's bytes are given: as they are, with `frames` (kFrames), or as samples that
// must be in the stream's format, whose frame count the engine works out.
enum class PacketData { kFrames, kBytes, kInt16, kFloat32 };

struct Packet {
    std::vector<std::uint8_t> bytes;  // whole frames; empty for the zero-frame anomaly
    std::uint32_t frames = 0;
    bool silent = false;  // with empty bytes: the engine fills the frames with garbage
    std::optional<std::int64_t> qpc{};  // position of the first frame, 100 ns; none: back to back
    bool timestampError = false;
    PacketData data = PacketData::kFrames;
};

enum class PushResult { kQueued, kNoCaptureClient, kPartialFrame, kWrongSampleType };

enum class Thread { kJs, kCapture, kEngine };

struct JournalEntry {
    std::string op;
    Thread thread;
};

// Events and threads are empty where they are the platform's own (Windows): the engine cannot
// count them there.
struct Live {
    std::optional<std::int64_t> events = 0;
    std::int64_t audioClients = 0;
    std::int64_t captureClients = 0;
    std::int64_t operations = 0;
    std::optional<std::int64_t> threads = 0;
};

struct ActivationRecord {
    std::string devicePath;  // UTF-8
    std::string iid;         // registry form, upper case
    std::uint16_t vt = 0;
    std::vector<std::uint8_t> params;
    // Windows: the COM apartment of the calling thread ("mta", "sta", "main-sta", "neutral",
    // "none"); empty on Linux.
    std::optional<std::string> apartment;
    // Decoded from a process-loopback blob; empty for any other.
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> mode;
};

struct FormatRecord {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
    // WAVE_FORMAT_EXTENSIBLE only.
    std::optional<std::uint16_t> wValidBitsPerSample;
    std::optional<std::uint32_t> dwChannelMask;
    std::optional<std::string> subFormat;  // registry form, upper case
};

struct InitializeRecord {
    std::int32_t shareMode = 0;
    std::uint32_t streamFlags = 0;
    std::int64_t bufferDuration = 0;
    std::int64_t periodicity = 0;
    std::optional<std::string> sessionGuid;
    FormatRecord format;
};

// A live stream: an audio client the add-on holds, or whose capture client it holds.
struct CaptureRecord {
    std::uint32_t pid = 0;
    std::uint32_t mode = 0;
    std::optional<FormatRecord> format;  // from a successful Initialize
    bool started = false;
};

enum class CaptureOp { kGetNextPacketSize, kGetBuffer };

// How the add-on's next thread creation fails (Linux, where the engine creates its threads).
enum class ThreadFailure { kSystemError, kBadAlloc };

SIM_API void reset();
// False where windows are the platform's own (Windows).
SIM_API bool addWindow(std::uint64_t handle, std::uint32_t processId);
SIM_API void configure(const ConfigChange& change);
// Queues the packets in the selected capture client (the newest that matches), then sets its
// samples event once; on any refusal it queues nothing.
SIM_API PushResult pushPackets(std::vector<Packet> packets, const Selector& selector = {});
// Without a selector: the next call of `op` on any capture client; with one: on that client
// (false when none is live).
SIM_API bool failNext(CaptureOp op, std::int32_t hresult,
                      const std::optional<Selector>& selector = std::nullopt);
// The next thread the add-on creates fails so; false where its threads are the platform's own.
SIM_API bool failThreadCreation(ThreadFailure failure);
// The nth CreateEventA from now (1: the next) answers null; false where events are the
// platform's own.
SIM_API bool failEventCreation(unsigned nth);
SIM_API void signal(const Selector& selector = {});
// The queue is empty and the capture thread is back in its wait, or gone: for every live
// capture client, or for the selected one.
SIM_API bool drained(const std::optional<Selector>& selector = std::nullopt);
// From now on GetNextPacketSize and GetBuffer of every live capture client (or the selected
// one) answer `hresult`; their samples events are set once. Answers how many were lost.
SIM_API int loseDevice(std::int32_t hresult,
                       const std::optional<Selector>& selector = std::nullopt);
// Whether the target renders, over the clock's `playing` windows: without a selector for every
// stream, live or to come, that has no setting of its own. Answers how many live streams it
// reached.
SIM_API int setTargetPlaying(bool on, const std::optional<Selector>& selector = std::nullopt);
SIM_API std::vector<CaptureRecord> captures();
// Every activation and Initialize since reset(), in order.
SIM_API std::vector<ActivationRecord> activations();
SIM_API std::vector<InitializeRecord> initializations();
// The engine's performance-counter position now, in 100 ns: the clock of GetBuffer's QPC
// positions.
SIM_API std::int64_t qpcNow();
SIM_API std::vector<JournalEntry> journal();
SIM_API Live live();
SIM_API std::optional<ActivationRecord> lastActivation();
SIM_API std::optional<InitializeRecord> lastInitialize();
// True on Linux, where the add-on's events, waits, threads and window lookups reach the engine
// and are journaled; false on Windows, where they are the platform's.
SIM_API bool platformCallsJournaled();

SIM_API const char* threadName(Thread thread);

// For benchmarks. When the engine last set a samples event (pushPackets, signal or the clock),
// taken just before the set: the start of a packet's way to the reader.
SIM_API std::chrono::steady_clock::time_point lastSamplesEventSet();
// Whether platform calls go into the journal (on by default and after reset()); off keeps the
// journal's own growth out of memory and CPU figures.
SIM_API void setJournaling(bool on);

}  // namespace sim
