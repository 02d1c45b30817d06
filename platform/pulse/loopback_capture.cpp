#include "loopback_capture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "stream_properties.h"

namespace pulse_backend {

namespace {

constexpr MixClock::duration kPacketTime = std::chrono::milliseconds(10);
constexpr pa_usec_t kTickUsec = 10000;  // one packet's time
// While data flows the tick is only needed once it stops: this long past the mixer's stall time.
constexpr pa_usec_t kTickPastStallUsec = 10000;
// The largest piece a monitor is asked to deliver at once, in packets (100 ms).
constexpr std::uint32_t kMaxPacketsPerFragment = 10;
// How long a new stream's first data waits for its sink's monitor to show where it began.
constexpr MixClock::duration kHeadWait = std::chrono::milliseconds(50);
// What a sink's monitor keeps: more than the longest head, with the time its match takes.
constexpr std::uint32_t kSinkHistoryMs = 250;
// How often the engine looks for new members of the tree: a launcher that lives this long
// after starting a player hands the player on, whatever it does then.
constexpr MixClock::duration kTreeRefreshPeriod = std::chrono::milliseconds(20);

// Monitors deliver float in the capture's rate and channels: the server converts, and the mixer
// sums without clamping.
pa_sample_spec monitorSpec(const CaptureFormat& format) {
    return pa_sample_spec{PA_SAMPLE_FLOAT32LE, format.rate,
                          static_cast<std::uint8_t>(format.channels)};
}

std::uint32_t monitorBytesPerFrame(const CaptureFormat& format) {
    return static_cast<std::uint32_t>(sizeof(float)) * format.channels;
}

// Fragments of one packet; of two where the server keeps to them (PipeWire), which wakes the
// engine half as often. PulseAudio delivers as its sink renders whatever is asked, and takes
// the fragment for the monitor's latency: a monitor made anew after a move would lose more.
// A client that asks for a long buffer takes its data in batches: on PipeWire the fragment is
// then a twentieth of that buffer, up to 100 ms, and wakes the engine fewer times still.
std::uint32_t packetsPerFragment(bool onPipeWire, MixClock::duration clientBuffer) {
    if (!onPipeWire) return 1;
    const auto batch = static_cast<std::uint32_t>(clientBuffer / 20 / kPacketTime);
    return std::clamp(batch, std::uint32_t{2}, kMaxPacketsPerFragment);
}

pa_buffer_attr monitorBuffering(const CaptureFormat& format, std::uint32_t packets) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = packets * format.framesPerPacket() * monitorBytesPerFrame(format);
    return attr;
}

enum class Listener { kInput, kSink };

// A sink's own monitor is there only in case a stream starts: passive, so that PipeWire lets an
// idle sink sleep for it.
StreamPtr newMonitorStream(pa_context* context, const CaptureFormat& format, Listener listener) {
    const pa_sample_spec spec = monitorSpec(format);
    pa_channel_map channels;
    pa_channel_map_init_auto(&channels, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    const char* name =
        listener == Listener::kSink ? "application loopback, sink" : "application loopback";
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, name);
    if (listener == Listener::kSink) pa_proplist_sets(properties.get(), "node.passive", "true");
    return StreamPtr(
        pa_stream_new_with_proplist(context, name, &spec, &channels, properties.get()));
}

SinkHistory emptySinkHistory(const CaptureFormat& format) {
    return SinkHistory(format.channels, format.rate, format.rate * kSinkHistoryMs / 1000);
}

std::uint64_t hundredNsOf(MixClock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100);
}

// How long ago the newest data of the stream was played, as the server's timing tells.
std::optional<pa_usec_t> latencyOf(pa_stream* stream) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) < 0) return std::nullopt;
    return negative != 0 ? 0 : latency;
}

void detach(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
}

}  // namespace

LoopbackCapture::LoopbackCapture(std::unique_ptr<PulseSession> session,
                                 std::uint32_t targetProcessId, Scope scope,
                                 const CaptureFormat& format, std::shared_ptr<PacketQueue> packets,
                                 MixClock::duration clientBuffer)
    : session_(std::move(session)),
      targetProcessId_(targetProcessId),
      scope_(scope),
      format_(format),
      packets_(std::move(packets)),
      packetsPerFragment_(packetsPerFragment(session_->onPipeWire(), clientBuffer)) {
    MainLoopLock lock(session_->loop());
    session_->onLost([this] { serverLost(); });
    if (!session_->ready()) serverLost();
}

LoopbackCapture::~LoopbackCapture() {
    stop();
    {
        MainLoopLock lock(session_->loop());
        session_->onLost(nullptr);
    }
    // Stops the main loop before the members its callbacks use go away.
    session_.reset();
}

bool LoopbackCapture::start() {
    // The first look at /proc reads every process: not with the main loop locked.
    auto tree = std::make_unique<ProcessTree>(processes_, targetProcessId_);
    MainLoopLock lock(session_->loop());
    if (lost_) return false;
    if (running_) return true;
    running_ = true;
    tree_ = std::move(tree);
    const MixClock::time_point now = MixClock::now();
    timeline_ = std::make_unique<CaptureTimeline>(format_, now, packetsPerFragment_ * kPacketTime);
    lastTreeRefresh_ = now;
    pa_context* context = session_->context();
    pa_context_set_subscribe_callback(context, subscriptionEvent, this);
    const bool onPipeWire = session_->onPipeWire();
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK_INPUT | (onPipeWire ? PA_SUBSCRIPTION_MASK_SINK : 0));
    forget(pa_context_subscribe(context, mask, nullptr, nullptr));
    // The sinks' monitors first, so that they are open before any stream the capture meets.
    if (onPipeWire) forget(pa_context_get_sink_info_list(context, sinkInfo, this));
    forget(pa_context_get_sink_input_info_list(context, sinkInputInfo, this));
    startTicking();
    return true;
}

void LoopbackCapture::stop() {
    MainLoopLock lock(session_->loop());
    if (!running_) return;
    running_ = false;
    pa_context* context = session_->context();
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    if (!lost_) forget(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr));
    stopTicking();
    for (auto& [sinkInput, monitor] : monitors_) {
        if (monitor->stream) detach(monitor->stream.get());
    }
    monitors_.clear();
    for (auto& [sink, watch] : sinkWatches_) {
        if (watch->stream) detach(watch->stream.get());
    }
    sinkWatches_.clear();
    strangers_.clear();
    clientQueries_.clear();
}

void LoopbackCapture::subscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                                        std::uint32_t index, void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    if (!capture->running_) return;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK) {
        if (removed) {
            capture->forgetSink(index);
        } else if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
            forget(pa_context_get_sink_info_by_index(context, index, sinkInfo, self));
        }
        return;
    }
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if (removed) {
        capture->forgetSinkInput(index);
    } else {
        // New, or changed: corked, uncorked, moved to another sink.
        capture->requestSinkInput(index);
    }
}

void LoopbackCapture::requestSinkInput(std::uint32_t index) {
    forget(pa_context_get_sink_input_info(session_->context(), index, sinkInputInfo, this));
}

void LoopbackCapture::sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol,
                                    void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    if (eol != 0 || info == nullptr || !capture->running_) return;
    capture->consider(*info);
}

void LoopbackCapture::consider(const pa_sink_input_info& info) {
    auto known = monitors_.find(info.index);
    if (known != monitors_.end()) {
        update(*known->second, info);
        return;
    }
    if (strangers_.count(info.index) != 0) return;
    const ClientQuery query{info.index, info.sink, info.corked != 0};
    const std::optional<std::uint32_t> processId = processIdIn(info.proplist);
    if (processId || info.client == PA_INVALID_INDEX) {
        decide(query, processId);
        return;
    }
    // PipeWire's own clients (pw-play, mpv) give their pid to the client, not to the stream.
    clientQueries_.push_back(query);
    forget(pa_context_get_client_info(session_->context(), info.client, clientInfo, this));
}

// Answers come in the order asked: a failure too answers the oldest query.
void LoopbackCapture::clientInfo(pa_context*, const pa_client_info* info, int eol, void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    if (eol > 0 || capture->clientQueries_.empty()) return;
    const ClientQuery query = capture->clientQueries_.front();
    capture->clientQueries_.pop_front();
    if (!capture->running_) return;
    capture->decide(query, info != nullptr ? processIdIn(info->proplist) : std::nullopt);
}

// A stream of no known process is nobody's in the tree.
bool LoopbackCapture::wanted(std::optional<std::uint32_t> processId) {
    bool inTree = false;
    if (processId) {
        refreshTreeNow();
        inTree = tree_->contains(*processId);
    }
    return scope_ == Scope::kTree ? inTree : !inTree;
}

void LoopbackCapture::decide(const ClientQuery& query, std::optional<std::uint32_t> processId) {
    if (monitors_.count(query.sinkInput) != 0 || strangers_.count(query.sinkInput) != 0) return;
    if (!wanted(processId)) {
        strangers_.insert(query.sinkInput);
        return;
    }
    watchSinkInput(query);
}

void LoopbackCapture::watchSinkInput(const ClientQuery& query) {
    auto& monitor = monitors_[query.sinkInput];
    monitor = std::make_unique<Monitor>(Monitor{this, query.sinkInput, query.sink, nullptr});
    monitor->playsOn = query.sink;
    timeline_->addInput(query.sinkInput, query.corked, MixClock::now());
    if (!connectMonitor(*monitor)) {
        monitor->ended = true;
        return;
    }
    // A stream that starts now: its monitor comes too late for its first frames. On PipeWire
    // a new stream is corked, on no sink, until it is linked: its sink is known by its first data.
    if (!sinkWatches_.empty()) {
        monitor->seekingHead = true;
        timeline_->expectOldData(query.sinkInput);
    }
}

// Corked or not, and a new monitor on the sink it moved to once the old one was killed.
void LoopbackCapture::update(Monitor& monitor, const pa_sink_input_info& info) {
    timeline_->setCorked(info.index, info.corked != 0, MixClock::now());
    deliverPackets();
    const std::uint32_t before = monitor.playsOn;
    if (info.sink != PA_INVALID_INDEX) monitor.playsOn = info.sink;
    listenWhileSinkIsFree(monitor.playsOn);
    if (before != monitor.playsOn) listenWhileSinkIsFree(before);
    if (!monitor.ended || info.sink == monitor.sink) return;
    if (monitor.stream) detach(monitor.stream.get());
    monitor.stream.reset();
    monitor.sink = info.sink;
    monitor.ended = !connectMonitor(monitor);
}

bool LoopbackCapture::connectMonitor(Monitor& monitor) {
    StreamPtr stream = newMonitorStream(session_->context(), format_, Listener::kInput);
    if (!stream) return false;
    if (pa_stream_set_monitor_stream(stream.get(), monitor.sinkInput) < 0) return false;
    pa_stream_set_read_callback(stream.get(), streamReadable, &monitor);
    pa_stream_set_state_callback(stream.get(), streamStateChanged, &monitor);
    const pa_buffer_attr buffering = monitorBuffering(format_, packetsPerFragment_);
    // No source named: the server takes the monitor of the sink the input plays on.
    // Not DONT_INHIBIT_AUTO_SUSPEND: an idle monitor source would be suspended and deliver nothing.
    // The timing tells how old the first data of a new monitor is.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream.get(), nullptr, &buffering, flags) < 0) {
        detach(stream.get());
        return false;
    }
    monitor.stream = std::move(stream);
    monitor.latency = kUnknownLatency;  // a new stream, maybe on another sink
    timeline_->restartMonitor(monitor.sinkInput, MixClock::now());
    return true;
}

// The stream stays until the sink input is known to have moved; it cannot go inside its own
// callback.
void LoopbackCapture::monitorEnded(Monitor& monitor) {
    if (monitor.ended) return;
    monitor.ended = true;
    releaseHeld(monitor, std::nullopt);
    timeline_->restartMonitor(monitor.sinkInput, MixClock::now());
    deliverPackets();
    listenWhileSinkIsFree(monitor.playsOn);
    requestSinkInput(monitor.sinkInput);
}

void LoopbackCapture::forgetSinkInput(std::uint32_t sinkInput) {
    strangers_.erase(sinkInput);
    auto found = monitors_.find(sinkInput);
    if (found == monitors_.end()) return;
    Monitor& monitor = *found->second;
    releaseHeld(monitor, std::nullopt);
    if (monitor.stream) detach(monitor.stream.get());
    const std::uint32_t sink = monitor.playsOn;
    monitors_.erase(found);
    timeline_->removeInput(sinkInput, MixClock::now());
    deliverPackets();
    listenWhileSinkIsFree(sink);
}

void LoopbackCapture::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    if (eol != 0 || info == nullptr || !capture->running_) return;
    capture->watchSink(*info);
}

void LoopbackCapture::watchSink(const pa_sink_info& info) {
    if (sinkWatches_.count(info.index) != 0 || info.monitor_source_name == nullptr) return;
    sinkWatches_[info.index] = std::make_unique<SinkWatch>(SinkWatch{
        this, info.index, info.monitor_source_name, nullptr, nullptr, emptySinkHistory(format_)});
    listenWhileSinkIsFree(info.index);
}

bool LoopbackCapture::openSinkMonitor(SinkWatch& watch) {
    StreamPtr stream = newMonitorStream(session_->context(), format_, Listener::kSink);
    if (!stream) return false;
    pa_stream_set_read_callback(stream.get(), sinkReadable, &watch);
    pa_stream_set_state_callback(stream.get(), sinkStateChanged, &watch);
    const pa_buffer_attr buffering = monitorBuffering(format_, packetsPerFragment_);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), watch.source.c_str(), &buffering, flags) < 0) {
        detach(stream.get());
        return false;
    }
    watch.stream = std::move(stream);
    watch.closed.reset();
    watch.latency = kUnknownLatency;
    watch.history = emptySinkHistory(format_);
    return true;
}

// Disconnected, but kept until the next opening: this may run inside its own callback.
void LoopbackCapture::closeSinkMonitor(SinkWatch& watch) {
    detach(watch.stream.get());
    watch.closed = std::move(watch.stream);
    watch.history.clear();
}

void LoopbackCapture::forgetSink(std::uint32_t sink) {
    auto found = sinkWatches_.find(sink);
    if (found == sinkWatches_.end()) return;
    if (found->second->stream) detach(found->second->stream.get());
    sinkWatches_.erase(found);
    releaseHeldOn(sink);
}

// Streams that wait for a head on a sink whose monitor is gone go on without one.
void LoopbackCapture::releaseHeldOn(std::uint32_t sink) {
    for (auto& [sinkInput, monitor] : monitors_) {
        if (monitor->playsOn == sink) releaseHeld(*monitor, std::nullopt);
    }
    deliverPackets();
}

void LoopbackCapture::sinkReadable(pa_stream*, std::size_t, void* watch) {
    auto* watched = static_cast<SinkWatch*>(watch);
    watched->owner->readSinkWatch(*watched);
}

void LoopbackCapture::sinkStateChanged(pa_stream* stream, void* watch) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    auto* watched = static_cast<SinkWatch*>(watch);
    watched->ended = true;
    watched->owner->releaseHeldOn(watched->sink);
}

void LoopbackCapture::readSinkWatch(SinkWatch& watch) {
    const MixClock::time_point now = MixClock::now();
    readStream(watch.stream.get(), format_, watch.latency,
               [&](const float* samples, std::uint32_t frames, MixClock::duration age) {
                   if (samples == nullptr) {
                       watch.history.clear();
                       return;
                   }
                   watch.history.append(samples, frames, now - age);
               });
    bool released = false;
    for (auto& [sinkInput, monitor] : monitors_) {
        if (monitor->playsOn != watch.sink || !monitor->seekingHead) continue;
        settleHead(*monitor);
        released = released || !monitor->seekingHead;
    }
    if (released) deliverPackets(Delivery::kOnceAPacketIsWhole);
}

// The sink's monitor of a sink, while it listens for a stream to start.
LoopbackCapture::SinkWatch* LoopbackCapture::listeningWatch(std::uint32_t sink) {
    auto found = sinkWatches_.find(sink);
    if (found == sinkWatches_.end()) return nullptr;
    SinkWatch& watch = *found->second;
    return watch.ended || !watch.stream ? nullptr : &watch;
}

// While a recorded input that has played is on the sink, paused or not, the sink's monitor is
// closed: it would mostly hear that input, and a head can only be told apart on a sink that
// played nothing else. Closed, it costs nothing and leaves the graph as it was.
void LoopbackCapture::listenWhileSinkIsFree(std::uint32_t sink) {
    auto found = sinkWatches_.find(sink);
    if (found == sinkWatches_.end() || found->second->ended) return;
    SinkWatch& watch = *found->second;
    const bool inUse = std::any_of(monitors_.begin(), monitors_.end(), [sink](const auto& entry) {
        const Monitor& monitor = *entry.second;
        return monitor.playsOn == sink && monitor.played && !monitor.ended;
    });
    if (inUse && watch.stream) closeSinkMonitor(watch);
    if (!inUse && !watch.stream && !openSinkMonitor(watch)) watch.ended = true;
}

void LoopbackCapture::streamStateChanged(pa_stream* stream, void* monitor) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        auto* watched = static_cast<Monitor*>(monitor);
        watched->owner->monitorEnded(*watched);
    }
}

void LoopbackCapture::streamReadable(pa_stream*, std::size_t, void* monitor) {
    auto* watched = static_cast<Monitor*>(monitor);
    LoopbackCapture* capture = watched->owner;
    capture->readMonitor(*watched);
    // While data flows the client is woken once a packet is full; a change, a quiet tick or a
    // loss hands on whatever there is.
    capture->deliverPackets(Delivery::kOnceAPacketIsWhole);
    capture->refreshTreeWhenDue();
    capture->putOffTick();
}

// Each piece is placed by when its last frame was played: how old the newest data is, and
// after it what still waits to be read. A record stream's latency counts from the oldest data
// not yet read, so the newest is younger by what waits (PipeWire; PulseAudio takes the sink's
// latency off a monitor's, which leaves about nothing). The smallest age the stream has shown
// stands for it: after a pause PipeWire's interpolated latency runs on with the pause.
template <typename Piece>
void LoopbackCapture::readStream(pa_stream* stream, const CaptureFormat& format,
                                 pa_usec_t& newestAge, Piece&& piece) {
    const pa_sample_spec spec = monitorSpec(format);
    // Asked once: each call into the library costs a system call or two, many times a second.
    const std::size_t readable = pa_stream_readable_size(stream);
    if (readable == static_cast<std::size_t>(-1)) return;
    if (const std::optional<pa_usec_t> latency = latencyOf(stream)) {
        const pa_usec_t waiting = pa_bytes_to_usec(readable, &spec);
        newestAge = std::min(newestAge, *latency > waiting ? *latency - waiting : 0);
    }
    const pa_usec_t newest = newestAge == kUnknownLatency ? 0 : newestAge;
    for (std::size_t consumed = 0; consumed < readable;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        consumed += bytes;
        // No data with a size is a hole in the stream: silence of that length.
        const auto frames = static_cast<std::uint32_t>(bytes / monitorBytesPerFrame(format));
        const std::size_t after = readable > consumed ? readable - consumed : 0;
        piece(static_cast<const float*>(data), frames,
              std::chrono::microseconds(newest + pa_bytes_to_usec(after, &spec)));
        pa_stream_drop(stream);
    }
}

void LoopbackCapture::readMonitor(Monitor& monitor) {
    const MixClock::time_point now = MixClock::now();
    readStream(monitor.stream.get(), format_, monitor.latency,
               [&](const float* samples, std::uint32_t frames, MixClock::duration age) {
                   hear(monitor, samples, frames, now, age);
               });
}

void LoopbackCapture::hear(Monitor& monitor, const float* samples, std::uint32_t frames,
                           MixClock::time_point now, MixClock::duration age) {
    if (!monitor.seekingHead) {
        timeline_->append(monitor.sinkInput, samples, frames, now, age);
        if (!monitor.played && frames > 0) {
            monitor.played = true;
            listenWhileSinkIsFree(monitor.playsOn);
        }
        return;
    }
    HeldPiece piece{{}, now, age};
    if (samples != nullptr) {
        piece.samples.assign(samples, samples + std::size_t{frames} * format_.channels);
    } else {
        piece.samples.assign(std::size_t{frames} * format_.channels, 0.0f);
    }
    monitor.held.push_back(std::move(piece));
    settleHead(monitor);
}

// The head is taken once the sink's monitor has the new monitor's first frames; given up once
// it went past them, or stays silent.
void LoopbackCapture::settleHead(Monitor& monitor) {
    if (!monitor.seekingHead || monitor.held.empty()) return;
    const HeldPiece& first = monitor.held.front();
    SinkWatch* watch = listeningWatch(monitor.playsOn);
    const auto frames = static_cast<std::uint32_t>(first.samples.size() / format_.channels);
    if (watch == nullptr || !watch->history.canFind(first.samples.data(), frames)) {
        releaseHeld(monitor, std::nullopt);
        return;
    }
    std::optional<SinkHistory::Head> head = watch->history.headBefore(first.samples.data(), frames);
    const bool passed = watch->history.newest() > first.arrival - first.age + kHeadWait;
    const bool waitedLongEnough = MixClock::now() - first.arrival > kHeadWait;
    if (head || passed || waitedLongEnough) releaseHeld(monitor, std::move(head));
}

// The held data goes to the timeline, after the head if there is one: placed where the sink's
// monitor has the head, with the held data following on it.
void LoopbackCapture::releaseHeld(Monitor& monitor, std::optional<SinkHistory::Head> head) {
    if (!monitor.seekingHead) return;
    monitor.seekingHead = false;
    std::vector<HeldPiece> held;
    held.swap(monitor.held);
    const MixClock::time_point now = MixClock::now();
    for (std::size_t k = 0; k < held.size(); ++k) {
        HeldPiece& piece = held[k];
        MixClock::duration age = piece.age + (now - piece.arrival);
        const auto frames = static_cast<std::uint32_t>(piece.samples.size() / format_.channels);
        if (k == 0 && head) {
            // Placed by the sink's monitor; the piece follows on where the head ends.
            const MixClock::time_point headEnd =
                head->start + durationOfFrames(head->frames, format_.rate);
            hear(monitor, head->samples.data(), head->frames, now, now - headEnd);
            age = now - (headEnd + durationOfFrames(frames, format_.rate));
        }
        hear(monitor, piece.samples.data(), frames, now, age);
    }
}

void LoopbackCapture::deliverPackets(Delivery delivery) {
    std::vector<MixedPacket> packets = delivery == Delivery::kOnceAPacketIsWhole
                                           ? timeline_->takePacketsOnceOneIsWhole()
                                           : timeline_->takePackets();
    std::vector<Packet> encoded;
    encoded.reserve(packets.size());
    for (const MixedPacket& packet : packets) {
        encoded.push_back(Packet{encodeSamples(packet.samples, format_.type), packet.frames,
                                 packet.silent, false, hundredNsOf(packet.time)});
    }
    packets_->push(std::move(encoded));
}

void LoopbackCapture::refreshTreeNow() {
    tree_->refresh();
    lastTreeRefresh_ = MixClock::now();
}

void LoopbackCapture::refreshTreeWhenDue() {
    if (MixClock::now() - lastTreeRefresh_ >= kTreeRefreshPeriod) refreshTreeNow();
}

void LoopbackCapture::startTicking() {
    ticker_ = pa_context_rttime_new(session_->context(), pa_rtclock_now() + kTickUsec, tick, this);
}

void LoopbackCapture::stopTicking() {
    if (ticker_ == nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(session_->loop());
    api->time_free(ticker_);
    ticker_ = nullptr;
}

void LoopbackCapture::tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*,
                           void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    capture->refreshTreeWhenDue();
    capture->timeline_->tick(MixClock::now());
    capture->deliverPackets();
    pa_context_rttime_restart(capture->session_->context(), event, pa_rtclock_now() + kTickUsec);
}

// While data flows it makes the packets; the tick is only needed once it stops. Moved on each
// delivery, in the wake-up the delivery already costs, rather than firing while data flows: a
// wake-up of its own costs the loop far more than moving the timer.
void LoopbackCapture::putOffTick() {
    if (ticker_ == nullptr) return;
    const auto stall =
        std::chrono::duration_cast<std::chrono::microseconds>(timeline_->stallTime());
    pa_context_rttime_restart(
        session_->context(), ticker_,
        pa_rtclock_now() + static_cast<pa_usec_t>(stall.count()) + kTickPastStallUsec);
}

void LoopbackCapture::serverLost() {
    if (running_) deliverPackets();  // what was captured still reaches the client
    lost_ = true;
    stopTicking();
    packets_->invalidate();
}

}  // namespace pulse_backend
