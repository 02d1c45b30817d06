#include "loopback_capture.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "process_tree.h"

namespace pulse_engine {

namespace {

constexpr pa_usec_t kTickUsec = 10000;  // one packet's time
// Ticks this late are not made up for: the next one is planned from now.
constexpr pa_usec_t kMaxTickLagUsec = 100000;
constexpr std::uint32_t kBytesPerFrame = 4;

constexpr pa_sample_spec kCaptureFormat = {PA_SAMPLE_S16LE, 48000, 2};

std::optional<std::uint32_t> processIdOf(const pa_sink_input_info& info) {
    const char* text = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Asks the server for 10 ms fragments; it converts to our format.
pa_buffer_attr monitorBuffering() {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize =
        static_cast<std::uint32_t>(kTickUsec * kCaptureFormat.rate / 1000000) * kBytesPerFrame;
    return attr;
}

StreamPtr newMonitorStream(pa_context* context) {
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, "application loopback");
    return StreamPtr(pa_stream_new_with_proplist(context, "application loopback", &kCaptureFormat,
                                                 &stereo, properties.get()));
}

void detach(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
}

}  // namespace

LoopbackCapture::LoopbackCapture(std::unique_ptr<PulseSession> session,
                                 std::uint32_t targetProcessId,
                                 std::shared_ptr<PacketQueue> packets)
    : session_(std::move(session)),
      targetProcessId_(targetProcessId),
      packets_(std::move(packets)) {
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
    MainLoopLock lock(session_->loop());
    if (lost_) return false;
    if (running_) return true;
    running_ = true;
    pa_context* context = session_->context();
    pa_context_set_subscribe_callback(context, subscriptionEvent, this);
    forget(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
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
    while (!monitors_.empty()) dropMonitor(monitors_.begin()->first);
}

void LoopbackCapture::subscriptionEvent(pa_context*, pa_subscription_event_type_t type,
                                        std::uint32_t index, void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    if (!capture->running_) return;
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        capture->dropMonitor(index);
    } else {
        // New, or changed (it may have moved to another sink).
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
    const std::optional<std::uint32_t> processId = processIdOf(info);
    if (!processId || !isInProcessTree(*processId, targetProcessId_)) return;
    auto known = monitors_.find(info.index);
    if (known != monitors_.end() && known->second->sink == info.sink && !known->second->ended) {
        return;
    }
    if (known != monitors_.end()) dropMonitor(info.index);
    watchSinkInput(info.index, info.sink);
}

void LoopbackCapture::watchSinkInput(std::uint32_t sinkInput, std::uint32_t sink) {
    monitors_[sinkInput] = std::make_unique<Monitor>(Monitor{this, sinkInput, sink, nullptr});
    mixer_.addInput(sinkInput);
    // The stream connects once the sink names its monitor source.
    forget(pa_context_get_sink_info_by_index(session_->context(), sink, sinkInfo, this));
}

void LoopbackCapture::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    if (eol != 0 || info == nullptr || !capture->running_) return;
    if (info->monitor_source_name == nullptr) return;
    capture->connectMonitors(info->index, info->monitor_source_name);
}

void LoopbackCapture::connectMonitors(std::uint32_t sink, const char* monitorSource) {
    for (auto& [sinkInput, monitor] : monitors_) {
        if (monitor->sink != sink || monitor->stream || monitor->ended) continue;
        if (!connectMonitor(*monitor, monitorSource)) monitor->ended = true;
    }
}

bool LoopbackCapture::connectMonitor(Monitor& monitor, const char* monitorSource) {
    StreamPtr stream = newMonitorStream(session_->context());
    if (!stream) return false;
    if (pa_stream_set_monitor_stream(stream.get(), monitor.sinkInput) < 0) return false;
    pa_stream_set_read_callback(stream.get(), streamReadable, &monitor);
    pa_stream_set_state_callback(stream.get(), streamStateChanged, &monitor);
    const pa_buffer_attr buffering = monitorBuffering();
    // Not DONT_INHIBIT_AUTO_SUSPEND: an idle monitor source would be suspended and deliver nothing.
    const auto flags = PA_STREAM_ADJUST_LATENCY;
    if (pa_stream_connect_record(stream.get(), monitorSource, &buffering, flags) < 0) {
        detach(stream.get());
        return false;
    }
    monitor.stream = std::move(stream);
    return true;
}

void LoopbackCapture::dropMonitor(std::uint32_t sinkInput) {
    auto found = monitors_.find(sinkInput);
    if (found == monitors_.end()) return;
    if (found->second->stream) detach(found->second->stream.get());
    monitors_.erase(found);
    mixer_.removeInput(sinkInput);
}

// A stream that failed is dropped here rather than inside its own callback.
void LoopbackCapture::dropEndedMonitors() {
    std::vector<std::uint32_t> ended;
    for (const auto& [sinkInput, monitor] : monitors_) {
        if (monitor->ended) ended.push_back(sinkInput);
    }
    for (std::uint32_t sinkInput : ended) dropMonitor(sinkInput);
}

void LoopbackCapture::streamStateChanged(pa_stream* stream, void* monitor) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        static_cast<Monitor*>(monitor)->ended = true;
    }
}

void LoopbackCapture::streamReadable(pa_stream*, std::size_t, void* monitor) {
    auto* watched = static_cast<Monitor*>(monitor);
    watched->owner->readMonitor(*watched);
    watched->owner->deliverMixed();
    watched->owner->postponeTick();
}

// While data flows it paces the packets; the tick is only needed once it stops.
void LoopbackCapture::postponeTick() {
    if (ticker_ == nullptr) return;
    nextTick_ = pa_rtclock_now() + kTickUsec;
    pa_context_rttime_restart(session_->context(), ticker_, nextTick_);
}

void LoopbackCapture::readMonitor(Monitor& monitor) {
    pa_stream* stream = monitor.stream.get();
    const MixClock::time_point now = MixClock::now();
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // No data with a size is a hole in the stream: silence of that length.
        const auto frames = static_cast<std::uint32_t>(bytes / kBytesPerFrame);
        mixer_.append(monitor.sinkInput, static_cast<const std::int16_t*>(data), frames, now);
        pa_stream_drop(stream);
    }
}

void LoopbackCapture::deliverMixed() {
    for (MixedPacket& packet : mixer_.takeMixed(MixClock::now())) {
        packets_->push(std::move(packet.samples), packet.frames, false);
    }
}

// While nothing of the tree plays, the stream goes on with silent packets.
void LoopbackCapture::deliverSilenceWhenIdle() {
    if (!mixer_.idle(MixClock::now())) return;
    packets_->push(std::vector<std::int16_t>(kFramesPerPacket * kSamplesPerFrame, 0),
                   kFramesPerPacket, true);
}

void LoopbackCapture::startTicking() {
    nextTick_ = pa_rtclock_now() + kTickUsec;
    ticker_ = pa_context_rttime_new(session_->context(), nextTick_, tick, this);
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
    capture->dropEndedMonitors();
    capture->deliverMixed();
    capture->deliverSilenceWhenIdle();
    const pa_usec_t now = pa_rtclock_now();
    capture->nextTick_ += kTickUsec;
    if (capture->nextTick_ + kMaxTickLagUsec < now) capture->nextTick_ = now + kTickUsec;
    pa_context_rttime_restart(capture->session_->context(), event, capture->nextTick_);
}

void LoopbackCapture::serverLost() {
    lost_ = true;
    stopTicking();
    packets_->invalidate();
}

}  // namespace pulse_engine
