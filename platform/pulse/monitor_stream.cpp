#include "monitor_stream.h"

namespace pulse_backend {

namespace {

pa_sample_spec monitorSpec(const CaptureFormat& format) {
    return pa_sample_spec{PA_SAMPLE_FLOAT32LE, format.sampleRate, kMixChannels};
}

// Fragments as asked; the rest as the server likes.
pa_buffer_attr buffering(const pa_sample_spec& spec, std::uint32_t fragmentFrames) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = fragmentFrames * static_cast<std::uint32_t>(pa_frame_size(&spec));
    return attr;
}

// A sink's own monitor is there only in case a stream starts: passive, so that PipeWire lets an
// idle sink sleep for it.
StreamPtr newStream(pa_context* context, const pa_sample_spec& spec, bool ofSink) {
    pa_channel_map channels;
    pa_channel_map_init_stereo(&channels);
    const char* name = ofSink ? "application loopback, sink" : "application loopback";
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, name);
    if (ofSink) pa_proplist_sets(properties.get(), "node.passive", "true");
    return StreamPtr(
        pa_stream_new_with_proplist(context, name, &spec, &channels, properties.get()));
}

}  // namespace

MonitorStream::MonitorStream(const CaptureFormat& format, const Target& target, Pacing pacing,
                             Callbacks callbacks)
    : target_(target),
      pacing_(pacing),
      spec_(monitorSpec(format)),
      callbacks_(std::move(callbacks)) {}

std::unique_ptr<MonitorStream> MonitorStream::open(pa_context* context, const CaptureFormat& format,
                                                   const Target& target, Pacing pacing,
                                                   Callbacks callbacks) {
    std::unique_ptr<MonitorStream> monitor(
        new MonitorStream(format, target, pacing, std::move(callbacks)));
    if (!monitor->connect(context)) return nullptr;
    return monitor;
}

std::unique_ptr<MonitorStream> MonitorStream::openOnItsOwn(ContextPtr connection,
                                                           const CaptureFormat& format,
                                                           const Target& target, Pacing pacing,
                                                           Callbacks callbacks) {
    if (!connection) return nullptr;
    std::unique_ptr<MonitorStream> monitor(
        new MonitorStream(format, target, pacing, std::move(callbacks)));
    monitor->connection_ = std::move(connection);
    pa_context_set_state_callback(monitor->connection_.get(), connectionCallback, monitor.get());
    return monitor;
}

bool MonitorStream::connect(pa_context* context) {
    StreamPtr stream = newStream(context, spec_, !target_.sinkInput);
    if (!stream) return false;
    if (target_.sinkInput && pa_stream_set_monitor_stream(stream.get(), *target_.sinkInput) < 0) {
        return false;
    }
    stream_ = std::move(stream);
    pa_stream* raw = stream_.get();
    pa_stream_set_read_callback(raw, readableCallback, this);
    pa_stream_set_state_callback(raw, stateCallback, this);
    pa_stream_set_moved_callback(raw, movedCallback, this);
    const pa_buffer_attr attr = buffering(spec_, pacing_.fragmentFrames);
    // Not DONT_INHIBIT_AUTO_SUSPEND: an idle monitor source would be suspended and deliver
    // nothing. The server's timing, where it is used, tells how old the first data of a new
    // monitor is; by arrival the server is not asked for it.
    auto flags = PA_STREAM_ADJUST_LATENCY;
    if (pacing_.timing == Timing::kServer) {
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_INTERPOLATE_TIMING |
                                               PA_STREAM_AUTO_TIMING_UPDATE);
    }
    if (!target_.sinkInput) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    const char* source = target_.sinkInput ? nullptr : target_.source.c_str();
    if (pa_stream_connect_record(raw, source, &attr, flags) < 0) {
        close();
        return false;
    }
    return true;
}

// Its own connection: the stream once it is ready, the end when it fails.
void MonitorStream::connectionCallback(pa_context* context, void* self) {
    auto* monitor = static_cast<MonitorStream*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        if (!monitor->connect(context)) monitor->ended();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        monitor->ended();
    }
}

MonitorStream::~MonitorStream() {
    close();
}

void MonitorStream::close() {
    if (closed_) return;
    closed_ = true;
    if (stream_) {
        pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_moved_callback(stream_.get(), nullptr, nullptr);
        pa_stream_disconnect(stream_.get());
    }
    if (connection_) {
        pa_context_set_state_callback(connection_.get(), nullptr, nullptr);
        pa_context_disconnect(connection_.get());
    }
}

void MonitorStream::ended() {
    if (!closed_ && callbacks_.ended) callbacks_.ended();
}

std::optional<pa_usec_t> MonitorStream::serverLatency() const {
    if (pacing_.timing == Timing::kArrival) return std::nullopt;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_.get(), &latency, &negative) < 0) return std::nullopt;
    return negative != 0 ? 0 : latency;
}

void MonitorStream::readableCallback(pa_stream*, std::size_t, void* self) {
    auto* monitor = static_cast<MonitorStream*>(self);
    if (monitor->callbacks_.readable) monitor->callbacks_.readable();
    if (monitor->tailTaken_) monitor->ended();
}

// PipeWire moves the monitor of an input that goes away to the sink's own monitor, which plays
// everyone: from there on it is not that input's. What came before the move is its tail: what
// was read, and the part of the piece being filled that was played before the move, which
// comes with the next piece. A sink's monitor is never moved.
void MonitorStream::movedCallback(pa_stream*, void* self) {
    auto* monitor = static_cast<MonitorStream*>(self);
    if (monitor->callbacks_.readable) monitor->callbacks_.readable();
    if (monitor->closed_) return;
    if (monitor->pacing_.timing == Timing::kArrival && !monitor->movedAt_) {
        monitor->movedAt_ = MixClock::now();
        return;
    }
    monitor->ended();
}

// The piece's frames played before the move, less a quantum: its frames are placed only as
// well as the graph's cycles tell.
std::uint32_t MonitorStream::framesBeforeMove(std::uint32_t frames, MixClock::duration age) const {
    const MixClock::time_point lastPlayed = MixClock::now() - age;
    const std::uint64_t after =
        framesIn(lastPlayed - *movedAt_, spec_.rate) + pacing_.quantumFrames;
    return after >= frames ? 0 : frames - static_cast<std::uint32_t>(after);
}

void MonitorStream::stateCallback(pa_stream* stream, void* self) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    static_cast<MonitorStream*>(self)->ended();
}

}  // namespace pulse_backend
