// The sessions of the Linux build: the sound server's sink inputs. A stream's process and binary
// are those its properties name, or its client's (PipeWire's own clients put them there only); a
// stream is active while it is not corked. A corked stream's peak is 0; a playing stream's is
// read from a short peak-detect monitor of that stream alone, as a mixer's level meter reads it,
// on PulseAudio. On PipeWire's PulseAudio server no level is read: each monitor is a new node
// that the session manager links in turn, which costs that server tens of milliseconds of CPU
// per stream and listing and up to half a second before the first level.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_processes.h"
#include "pulse_connection.h"
#include "pulse_handles.h"
#include "session_source.h"
#include "stream_properties.h"

namespace pulse_backend {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{2000};
// The longest the server may take to answer the listing's queries.
constexpr pa_usec_t kAnswerTimeoutUsec = 2000000;
// How long the peak monitors may take; a stream that has said nothing by then has no level.
constexpr pa_usec_t kPeakWindowUsec = 200000;
// Peak values a second, each the largest magnitude of its 10 ms; three of them make a reading.
constexpr std::uint32_t kPeakRate = 100;
constexpr int kPeakValuesWanted = 3;

struct Owner {
    std::optional<std::uint32_t> processId;
    std::string binary;
};

struct StreamFacts {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::uint32_t client = 0;
    bool corked = false;
    Owner owner;
};

Owner ownerIn(const pa_proplist* properties) {
    Owner owner;
    owner.processId = processIdIn(properties);
    if (const char* binary = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY)) {
        owner.binary = binary;
    }
    return owner;
}

// The kernel keeps a process's command name to this many bytes (TASK_COMM_LEN, less its end).
constexpr std::size_t kCommandNameBytes = 15;
// What readlink adds to an executable replaced since it started (an upgraded package).
constexpr std::string_view kDeleted = " (deleted)";

// What /proc shows of a process: its command name (what ps shows), its executable's base name
// and those of its first two arguments (a script's interpreter, then the script). Each empty
// where it cannot be read.
struct ProcNames {
    std::string command;
    std::string executable;
    std::vector<std::string> arguments;
};

std::string executableName(const std::string& folder) {
    std::string target(4096, '\0');
    const ssize_t length = readlink((folder + "/exe").c_str(), target.data(), target.size());
    if (length <= 0) return {};
    target.resize(static_cast<std::size_t>(length));
    if (target.size() > kDeleted.size() &&
        target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        target.resize(target.size() - kDeleted.size());
    }
    return vrin::baseName(target);
}

ProcNames readProcNames(std::uint32_t processId) {
    const std::string folder = "/proc/" + std::to_string(processId);
    ProcNames names;
    std::ifstream comm(folder + "/comm");
    std::getline(comm, names.command);
    names.executable = executableName(folder);
    std::ifstream commandLine(folder + "/cmdline");
    std::string argument;
    while (names.arguments.size() < 2 && std::getline(commandLine, argument, '\0')) {
        names.arguments.push_back(vrin::baseName(argument));
    }
    return names;
}

// Whether the program a stream names is the one /proc shows under its pid.
bool sameProgram(const ProcNames& names, const std::string& binary) {
    return binary == names.executable || binary == names.command ||
           std::find(names.arguments.begin(), names.arguments.end(), binary) !=
               names.arguments.end();
}

// The command name whole: where the kernel cut it, the executable's or an argument's name
// that begins with it.
std::string wholeCommandName(const ProcNames& names) {
    if (names.command.size() != kCommandNameBytes) return names.command;
    std::vector<std::string> candidates = names.arguments;
    candidates.insert(candidates.begin(), names.executable);
    for (const std::string& candidate : candidates) {
        if (candidate.size() > names.command.size() &&
            candidate.compare(0, names.command.size(), names.command) == 0) {
            return candidate;
        }
    }
    return names.command;
}

// The process's own name, as ps shows it (paplay, which the stream calls pacat). Where /proc
// cannot show it, or shows another program under that pid (a player in a sandbox's own pid
// namespace), the name the stream gives.
std::string processName(std::uint32_t processId, const std::string& streamBinary) {
    const ProcNames names = readProcNames(processId);
    if (names.command.empty()) return streamBinary;
    if (!streamBinary.empty() && !sameProgram(names, streamBinary)) return streamBinary;
    return wholeCommandName(names);
}

// A timer on the main loop that marks a deadline and wakes the waiting thread.
class Deadline {
public:
    Deadline(PulseConnection& connection, pa_usec_t fromNow) : connection_(connection) {
        event_ =
            pa_context_rttime_new(connection.context(), pa_rtclock_now() + fromNow, expire, this);
    }
    ~Deadline() {
        if (event_ != nullptr) pa_threaded_mainloop_get_api(connection_.loop())->time_free(event_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() const { return passed_ || event_ == nullptr; }

private:
    static void expire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* deadline = static_cast<Deadline*>(self);
        deadline->passed_ = true;
        pa_threaded_mainloop_signal(deadline->connection_.loop(), 0);
    }

    PulseConnection& connection_;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;
};

// Everything below runs with the main loop locked, the callbacks on the main loop's thread.
class SinkInputListing {
public:
    explicit SinkInputListing(PulseConnection& connection) : connection_(connection) {}

    // False when the server did not answer in time or went away.
    bool query() {
        pa_context* context = connection_.context();
        const Deadline deadline(connection_, kAnswerTimeoutUsec);
        const bool asked =
            track(pa_context_get_sink_input_info_list(context, sinkInputInfo, this)) &&
            track(pa_context_get_client_info_list(context, clientInfo, this)) &&
            track(pa_context_get_sink_info_list(context, sinkInfo, this)) &&
            track(pa_context_get_server_info(context, serverInfo, this));
        return waitFor([this] { return pending_ == 0; }, deadline) && asked;
    }

    void measurePeaks();
    std::vector<vrin::SessionRecord> records() const;
    vrin::AudioService service() const;

    // Waits on the main loop until done() holds, the deadline passes or the server goes away.
    bool waitFor(const std::function<bool()>& done, const Deadline& deadline) {
        while (!done()) {
            if (deadline.passed() || !connection_.ready()) return false;
            pa_threaded_mainloop_wait(connection_.loop());
        }
        return true;
    }

private:
    struct PeakMonitor {
        SinkInputListing* owner = nullptr;
        std::uint32_t sinkInput = 0;
        StreamPtr stream;
        float peak = 0;
        int values = 0;
        bool ended = false;

        bool settled() const { return ended || values >= kPeakValuesWanted; }
    };

    bool track(pa_operation* operation) {
        if (operation == nullptr) return false;
        ++pending_;
        pa_operation_unref(operation);
        return true;
    }
    void answered(int eol) {
        if (eol == 0) return;
        --pending_;
        pa_threaded_mainloop_signal(connection_.loop(), 0);
    }

    static void sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        auto* listing = static_cast<SinkInputListing*>(self);
        if (eol == 0 && info != nullptr) {
            listing->streams_.push_back({info->index, info->sink, info->client, info->corked != 0,
                                         ownerIn(info->proplist)});
        }
        listing->answered(eol);
    }
    static void clientInfo(pa_context*, const pa_client_info* info, int eol, void* self) {
        auto* listing = static_cast<SinkInputListing*>(self);
        if (eol == 0 && info != nullptr) listing->clients_[info->index] = ownerIn(info->proplist);
        listing->answered(eol);
    }
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* listing = static_cast<SinkInputListing*>(self);
        if (eol == 0 && info != nullptr)
            listing->monitorOfSink_[info->index] = info->monitor_source;
        listing->answered(eol);
    }
    static void serverInfo(pa_context*, const pa_server_info* info, void* self) {
        auto* listing = static_cast<SinkInputListing*>(self);
        if (info != nullptr && info->server_name != nullptr) {
            listing->server_.name = info->server_name;
            listing->onPipeWire_ = listing->server_.name.find("PipeWire") != std::string::npos;
        }
        if (info != nullptr && info->server_version != nullptr) {
            listing->server_.version = info->server_version;
        }
        listing->answered(1);
    }
    static void peakReadable(pa_stream* stream, std::size_t, void* monitor);
    static void peakStateChanged(pa_stream* stream, void* monitor);

    Owner ownerOf(const StreamFacts& stream) const;
    std::optional<float> peakOf(const StreamFacts& stream) const;
    bool startMonitor(PeakMonitor& monitor, std::uint32_t monitorSource);
    bool allSettled() const;

    PulseConnection& connection_;
    int pending_ = 0;
    std::vector<StreamFacts> streams_;
    std::map<std::uint32_t, Owner> clients_;
    std::map<std::uint32_t, std::uint32_t> monitorOfSink_;
    std::map<std::uint32_t, std::unique_ptr<PeakMonitor>> monitors_;  // by sink input
    vrin::AudioService server_;
    bool onPipeWire_ = false;
};

vrin::AudioService SinkInputListing::service() const {
    vrin::AudioService service = server_;
    service.outputs = static_cast<std::uint32_t>(monitorOfSink_.size());
    if (const char* address = pa_context_get_server(connection_.context()))
        service.address = address;
    return service;
}

std::optional<float> SinkInputListing::peakOf(const StreamFacts& stream) const {
    if (stream.corked) return 0.0f;
    auto monitor = monitors_.find(stream.index);
    if (monitor == monitors_.end() || monitor->second->values == 0) return std::nullopt;
    return monitor->second->peak;
}

Owner SinkInputListing::ownerOf(const StreamFacts& stream) const {
    Owner owner = stream.owner;
    auto client = clients_.find(stream.client);
    if (client == clients_.end()) return owner;
    if (!owner.processId) owner.processId = client->second.processId;
    if (owner.binary.empty()) owner.binary = client->second.binary;
    return owner;
}

bool SinkInputListing::startMonitor(PeakMonitor& monitor, std::uint32_t monitorSource) {
    const pa_sample_spec spec = {PA_SAMPLE_FLOAT32NE, kPeakRate, 1};
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, "level meter");
    monitor.stream.reset(pa_stream_new_with_proplist(connection_.context(), "level meter", &spec,
                                                     nullptr, properties.get()));
    if (!monitor.stream) return false;
    pa_stream* stream = monitor.stream.get();
    if (pa_stream_set_monitor_stream(stream, monitor.sinkInput) < 0) return false;
    pa_stream_set_read_callback(stream, peakReadable, &monitor);
    pa_stream_set_state_callback(stream, peakStateChanged, &monitor);
    pa_buffer_attr buffering = {};
    buffering.maxlength = static_cast<std::uint32_t>(-1);
    buffering.fragsize = sizeof(float);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT |
                                                      PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    const std::string source = std::to_string(monitorSource);
    return pa_stream_connect_record(stream, source.c_str(), &buffering, flags) >= 0;
}

void SinkInputListing::peakReadable(pa_stream* stream, std::size_t, void* data) {
    auto* monitor = static_cast<PeakMonitor*>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void* bytes = nullptr;
        std::size_t length = 0;
        if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) break;
        // No data with a length is a hole: nothing was played there.
        const auto* values = static_cast<const float*>(bytes);
        for (std::size_t i = 0; bytes != nullptr && i < length / sizeof(float); ++i) {
            monitor->peak = std::max(monitor->peak, std::fabs(values[i]));
        }
        monitor->values += static_cast<int>(length / sizeof(float));
        pa_stream_drop(stream);
    }
    pa_threaded_mainloop_signal(monitor->owner->connection_.loop(), 0);
}

void SinkInputListing::peakStateChanged(pa_stream* stream, void* data) {
    auto* monitor = static_cast<PeakMonitor*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    monitor->ended = true;
    pa_threaded_mainloop_signal(monitor->owner->connection_.loop(), 0);
}

bool SinkInputListing::allSettled() const {
    return std::all_of(monitors_.begin(), monitors_.end(),
                       [](const auto& entry) { return entry.second->settled(); });
}

// Only playing streams are measured: a corked one plays nothing.
void SinkInputListing::measurePeaks() {
    if (onPipeWire_) return;
    for (const StreamFacts& stream : streams_) {
        auto monitorSource = monitorOfSink_.find(stream.sink);
        if (stream.corked || monitorSource == monitorOfSink_.end()) continue;
        auto monitor = std::make_unique<PeakMonitor>();
        monitor->owner = this;
        monitor->sinkInput = stream.index;
        if (!startMonitor(*monitor, monitorSource->second)) monitor->ended = true;
        monitors_[stream.index] = std::move(monitor);
    }
    if (monitors_.empty()) return;
    const Deadline deadline(connection_, kPeakWindowUsec);
    waitFor([this] { return allSettled(); }, deadline);
    for (auto& [sinkInput, monitor] : monitors_) {
        if (!monitor->stream) continue;
        pa_stream_set_read_callback(monitor->stream.get(), nullptr, nullptr);
        pa_stream_set_state_callback(monitor->stream.get(), nullptr, nullptr);
        pa_stream_disconnect(monitor->stream.get());
    }
}

// Streams that no process owns are the server's own (its sample cache, bells): the system's
// sounds, which are left out. The name is the stream's program until /proc is asked.
std::vector<vrin::SessionRecord> SinkInputListing::records() const {
    std::vector<vrin::SessionRecord> records;
    for (const StreamFacts& stream : streams_) {
        const Owner owner = ownerOf(stream);
        if (!owner.processId) continue;
        records.push_back({*owner.processId, owner.binary, !stream.corked, peakOf(stream)});
    }
    return records;
}

// Asks /proc after the main loop is unlocked.
void nameFromProc(std::vector<vrin::SessionRecord>& records) {
    for (vrin::SessionRecord& record : records) {
        record.name = processName(record.processId, record.name);
    }
}

}  // namespace

}  // namespace pulse_backend

namespace vrin {

SessionListing collectSessions() {
    using namespace pulse_backend;
    std::unique_ptr<PulseConnection> connection = PulseConnection::connect(kConnectTimeout);
    if (!connection) {
        throw SessionListFailure("no sound server answered", ListingFailure::kNoSoundServer);
    }
    SessionListing found;
    {
        MainLoopLock lock(connection->loop());
        const PulseConnection::Watch loss = connection->watchLoss(
            [loop = connection->loop()] { pa_threaded_mainloop_signal(loop, 0); });
        SinkInputListing listing(*connection);
        const bool answered = listing.query();
        if (answered) listing.measurePeaks();
        found.sessions = listing.records();
        found.service = listing.service();
        connection->unwatch(loss);
        if (!answered) throw SessionListFailure("the sound server did not answer the listing");
    }
    nameFromProc(found.sessions);
    return found;
}

}  // namespace vrin
