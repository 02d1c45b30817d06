#include "loopback_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stream_properties.h"

namespace pulse_backend {

namespace {

constexpr pa_usec_t kTickUsec =
    std::chrono::duration_cast<std::chrono::microseconds>(kPacketTime).count();
// While data flows the tick is only needed once it stops: this long past the mixer's stall time.
constexpr pa_usec_t kTickPastStallUsec = kTickUsec;
// The largest piece a monitor is asked to deliver at once, in packets (100 ms).
constexpr std::uint32_t kMaxPacketsPerFragment = 10;
// What a sink's monitor keeps: more than the longest head, with the time its match takes.
constexpr std::uint32_t kSinkHistoryMs = 250;
// How often the engine looks for new members of the tree: a launcher that lives this long
// after starting a player hands the player on, whatever it does then.
constexpr MixClock::duration kTreeRefreshPeriod = std::chrono::milliseconds(20);
// How long the monitor of an input that the server removed may still deliver its tail.
constexpr MixClock::duration kTailWait = std::chrono::milliseconds(200);

// Pieces the size of the reader's interval, at least two packets and at most 100 ms: each
// delivery wakes the engine, the capture thread and, on PulseAudio, the server's sink, which
// renders as often as the monitor's latency asks (PulseAudio takes the fragment for it, with
// ADJUST_LATENCY, and grants at most what its sink allows). A live reader gets its latency; a
// reader of batches wakes the server no more than parec at the same latency would.
std::uint32_t packetsPerFragment(MixClock::duration readerPeriod) {
    return static_cast<std::uint32_t>(
        std::clamp<MixClock::rep>(readerPeriod / kPacketTime, 2, kMaxPacketsPerFragment));
}

SinkHistory emptySinkHistory(const CaptureFormat& format) {
    return SinkHistory(format.channels, format.sampleRate,
                       format.sampleRate * kSinkHistoryMs / 1000);
}

SinkInputFacts factsOf(const pa_sink_input_info& info) {
    return SinkInputFacts{info.index,       info.sink,
                          info.corked != 0, processIdIn(info.proplist),
                          info.client,      nodeLatencyIn(info.proplist)};
}

// PipeWire's graph runs at the smallest latency any of its nodes asks for, and at most at its
// default quantum, 1024 frames at 48 kHz. The node of a record stream asks for half its fragment.
// A monitor that asked for less than the graph runs at would change the graph's pace, and the
// change costs the graph's other clients a quantum or two of sound.
constexpr double kPipeWireDefaultQuantum = 1024.0 / 48000;

// The quantum PipeWire's graph runs at for a node that asks for latency frames: a power of two,
// the largest not above it. Smaller ones that other nodes ask for divide it.
std::uint32_t graphQuantum(double latency) {
    std::uint32_t quantum = 1;
    while (quantum * 2 <= latency) quantum *= 2;
    return quantum;
}

}  // namespace

// ---- The lifecycle ----

LoopbackCapture::LoopbackCapture(std::shared_ptr<PulseConnection> connection,
                                 std::uint32_t targetProcessId, Scope scope,
                                 const CaptureFormat& format, std::shared_ptr<PacketQueue> packets,
                                 MixClock::duration readerPeriod)
    : connection_(std::move(connection)),
      targetProcessId_(targetProcessId),
      scope_(scope),
      format_(format),
      mixFormat_{format.sampleRate, static_cast<std::uint16_t>(kMixChannels), format.sampleFormat},
      packets_(std::move(packets)),
      packetsPerFragment_(packetsPerFragment(readerPeriod)) {
    MainLoopLock lock(connection_->loop());
    lossWatch_ = connection_->watchLoss([this] { serverLost(); });
    if (!connection_->ready()) serverLost();
}

LoopbackCapture::~LoopbackCapture() {
    stop();
    {
        MainLoopLock lock(connection_->loop());
        connection_->unwatch(lossWatch_);
    }
    // The last capture of a connection stops its main loop.
    connection_.reset();
}

bool LoopbackCapture::start() {
    // The first look at /proc reads every process: not with the main loop locked.
    auto tree = std::make_unique<ProcessTree>(processes_, targetProcessId_);
    MainLoopLock lock(connection_->loop());
    if (lost_) return false;
    if (running_) return true;
    running_ = true;
    tree_ = std::move(tree);
    tracker_ = std::make_unique<SinkInputTracker>(
        [this](std::optional<std::uint32_t> processId) { return wanted(processId); });
    const MixClock::time_point now = MixClock::now();
    timeline_ =
        std::make_unique<CaptureTimeline>(mixFormat_, now, packetsPerFragment_ * kPacketTime);
    lastTreeRefresh_ = now;
    pa_context* context = connection_->context();
    const bool onPipeWire = connection_->onPipeWire();
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK_INPUT | (onPipeWire ? PA_SUBSCRIPTION_MASK_SINK : 0));
    eventWatch_ =
        connection_->watchEvents(mask, [this](pa_subscription_event_type_t type,
                                              std::uint32_t index) { serverEvent(type, index); });
    // The sinks' monitors first, so that they are open before any stream the capture meets.
    if (onPipeWire) operations_.track(pa_context_get_sink_info_list(context, sinkInfo, this));
    operations_.track(pa_context_get_sink_input_info_list(context, sinkInputInfo, this));
    startTicking();
    return true;
}

void LoopbackCapture::stop() {
    MainLoopLock lock(connection_->loop());
    if (!running_) return;
    running_ = false;
    connection_->unwatch(eventWatch_);
    operations_.cancelAll();
    stopTicking();
    inputs_.clear();
    sinkWatches_.clear();
    retired_.clear();
    tracker_.reset();
}

void LoopbackCapture::serverLost() {
    if (running_) deliverPackets();  // what was captured still reaches the client
    lost_ = true;
    stopTicking();
    packets_->invalidate();
}

void LoopbackCapture::onMainLoop() const {
    assertOnMainLoop(connection_->loop());
}

// ---- The server's news of sink inputs and sinks ----

void LoopbackCapture::serverEvent(pa_subscription_event_type_t type, std::uint32_t index) {
    onMainLoop();
    if (!running_) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    std::vector<TrackerEvent> events;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            tracker_->sinkRemoved(index, events);
        } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
            operations_.track(
                pa_context_get_sink_info_by_index(connection_->context(), index, sinkInfo, this));
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            tracker_->inputRemoved(index, events);
        } else {
            // New, or changed: corked, uncorked, moved to another sink.
            requestSinkInput(index);
        }
    }
    apply(events);
}

void LoopbackCapture::requestSinkInput(std::uint32_t index) {
    operations_.track(
        pa_context_get_sink_input_info(connection_->context(), index, sinkInputInfo, this));
}

void LoopbackCapture::sinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                                    void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    capture->onMainLoop();
    if (!capture->running_) return;
    if (eol != 0) {
        // The end of the first listing, or of one input's answer: the same to the tracker.
        capture->tracker_->firstListingDone();
        if (!capture->listed_) capture->firstListingDone();
        return;
    }
    if (info == nullptr) return;
    std::vector<TrackerEvent> events;
    const std::optional<std::uint32_t> client =
        capture->tracker_->inputSeen(factsOf(*info), events);
    if (client) {
        capture->operations_.track(pa_context_get_client_info(context, *client, clientInfo, self));
    }
    capture->apply(events);
}

// Answers come in the order asked: a failure too answers the oldest query.
void LoopbackCapture::clientInfo(pa_context*, const pa_client_info* info, int eol, void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    capture->onMainLoop();
    if (eol > 0 || !capture->running_) return;
    std::vector<TrackerEvent> events;
    capture->tracker_->clientAnswered(info != nullptr ? processIdIn(info->proplist) : std::nullopt,
                                      events);
    capture->apply(events);
}

void LoopbackCapture::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    capture->onMainLoop();
    if (eol != 0 || info == nullptr || !capture->running_) return;
    if (info->monitor_source_name == nullptr) return;
    std::vector<TrackerEvent> events;
    capture->tracker_->sinkSeen(info->index, info->monitor_source_name, events);
    capture->apply(events);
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

void LoopbackCapture::apply(const std::vector<TrackerEvent>& events) {
    for (const TrackerEvent& event : events) {
        switch (event.kind) {
            case TrackerEvent::Kind::kJoined: inputJoined(event); break;
            case TrackerEvent::Kind::kCorked: inputCorked(event); break;
            case TrackerEvent::Kind::kMoved: inputMoved(event); break;
            case TrackerEvent::Kind::kLeft: inputLeft(event.index); break;
            case TrackerEvent::Kind::kSinkAdded: sinkAdded(event); break;
            case TrackerEvent::Kind::kSinkRemoved: sinkRemoved(event.index); break;
        }
    }
}

// The sinks' monitors listen once the streams that play already are known: a sink that plays one
// of them is in use, and its monitor, opened and closed again, would only hold up the start.
void LoopbackCapture::firstListingDone() {
    listed_ = true;
    for (const auto& [sink, watch] : sinkWatches_) listenWhileSinkIsFree(sink);
}

void LoopbackCapture::inputJoined(const TrackerEvent& event) {
    auto& input = inputs_[event.index];
    input = std::make_unique<Input>(Input{event.index, event.sink});
    input->nodeLatency = event.nodeLatency;
    input->played = !event.started && !event.corked;
    timeline_->addInput(event.index, event.corked, MixClock::now());
    if (!connectMonitor(*input)) {
        input->ended = true;
        return;
    }
    // A stream that starts now: its monitor comes too late for its first frames. On PipeWire
    // a new stream is corked, on no sink, until it is linked: its sink is known by its first data.
    if (event.started && !sinkWatches_.empty()) {
        input->head.emplace(mixFormat_.channels, mixFormat_.sampleRate);
        timeline_->expectOldData(event.index);
    }
}

void LoopbackCapture::inputCorked(const TrackerEvent& event) {
    timeline_->setCorked(event.index, event.corked, MixClock::now());
    deliverPackets();
    auto found = inputs_.find(event.index);
    if (found != inputs_.end()) listenWhileSinkIsFree(found->second->playsOn);
}

// A new monitor on the sink it moved to once the old one was killed.
void LoopbackCapture::inputMoved(const TrackerEvent& event) {
    auto found = inputs_.find(event.index);
    if (found == inputs_.end()) return;
    Input& input = *found->second;
    const std::uint32_t before = input.playsOn;
    input.playsOn = event.sink;
    // On PipeWire a new stream is on no sink until it is linked: its head is on the first.
    if (input.head && before != kNoIndex) endHeadSearch(input);
    listenWhileSinkIsFree(input.playsOn);
    listenWhileSinkIsFree(before);
    if (input.ended && event.sink != input.connectedTo) reconnectMonitor(input);
}

// The server may still hand over what its monitor had of it: the input goes once its monitor
// ends, or after a while.
void LoopbackCapture::inputLeft(std::uint32_t sinkInput) {
    auto found = inputs_.find(sinkInput);
    if (found == inputs_.end()) return;
    Input& input = *found->second;
    readInput(input);
    if (input.ended || !input.monitor) {
        finishLeaving(sinkInput);
        return;
    }
    input.left = MixClock::now();
}

void LoopbackCapture::finishLeaving(std::uint32_t sinkInput) {
    auto found = inputs_.find(sinkInput);
    if (found == inputs_.end()) return;
    Input& input = *found->second;
    if (input.head) endHeadSearch(input);
    const std::uint32_t sink = input.playsOn;
    retire(std::move(input.monitor));
    inputs_.erase(found);
    timeline_->removeInput(sinkInput, MixClock::now());
    deliverPackets();
    listenWhileSinkIsFree(sink);
}

// ---- The inputs' monitors ----

bool LoopbackCapture::connectMonitor(Input& input) {
    MonitorStream::Callbacks callbacks{[this, &input] {
                                           onMainLoop();
                                           readInput(input);
                                           // Each delivery of the server is handed on as it
                                           // comes: the reader's latency is the server's.
                                           deliverPackets();
                                           refreshTreeWhenDue();
                                           putOffTick();
                                       },
                                       [this, &input] {
                                           onMainLoop();
                                           monitorEnded(input);
                                       }};
    const MonitorStream::Target target{input.sinkInput, {}};
    const MonitorStream::Pacing paced = pacing(input.nodeLatency);
    // PipeWire's server hands the record streams of one client their data in turn, one a
    // quantum: two streams whose fragments span two quanta each leave it no time to catch up,
    // and one of them waits for hundreds of milliseconds. Each on a connection of its own.
    input.monitor = connection_->onPipeWire()
                        ? MonitorStream::openOnItsOwn(connection_->connectAnother(), mixFormat_,
                                                      target, paced, std::move(callbacks))
                        : MonitorStream::open(connection_->context(), mixFormat_, target, paced,
                                              std::move(callbacks));
    if (!input.monitor) return false;
    // No source named: the server takes the monitor of the sink the input plays on.
    input.connectedTo = input.playsOn;
    input.ended = false;
    timeline_->restartMonitor(input.sinkInput, MixClock::now());
    return true;
}

// Fragments as asked, placed by the server's timing. On PipeWire no less than keeps the graph at
// the pace its input sets (a sink's own monitor: none), and whole quanta of it, placed by their
// arrival: the server hands a fragment on at the end of the quantum that completes it, so one
// that ended inside a quantum would come up to a quantum after its last frame was played.
MonitorStream::Pacing LoopbackCapture::pacing(std::optional<double> nodeLatency) const {
    const std::uint32_t asked = packetsPerFragment_ * pulse_backend::framesPerPacket(mixFormat_);
    if (!connection_->onPipeWire()) return {asked, MonitorStream::Timing::kServer};
    const double graph =
        std::min(kPipeWireDefaultQuantum, nodeLatency.value_or(kPipeWireDefaultQuantum));
    const auto least = static_cast<std::uint32_t>(std::ceil(2 * graph * mixFormat_.sampleRate));
    const std::uint32_t quantum = graphQuantum(graph * mixFormat_.sampleRate);
    const std::uint32_t fragment = (std::max(asked, least) + quantum - 1) / quantum * quantum;
    return {fragment, MonitorStream::Timing::kArrival, quantum};
}

void LoopbackCapture::reconnectMonitor(Input& input) {
    retire(std::move(input.monitor));
    input.ended = !connectMonitor(input);
}

void LoopbackCapture::readInput(Input& input) {
    if (!input.monitor) return;
    const MixClock::time_point now = MixClock::now();
    input.monitor->read([&](const float* samples, std::uint32_t frames, MixClock::duration age) {
        hear(input, samples, frames, now, age);
    });
}

// The stream stays until the sink input is known to have moved: it cannot go inside its own
// callback.
void LoopbackCapture::monitorEnded(Input& input) {
    if (input.ended) return;
    input.ended = true;
    input.monitor->close();
    if (input.left) {
        finishLeaving(input.sinkInput);
        return;
    }
    if (input.head) endHeadSearch(input);
    timeline_->restartMonitor(input.sinkInput, MixClock::now());
    deliverPackets();
    listenWhileSinkIsFree(input.playsOn);
    // Killed by a move the tracker knows of already, or one it is about to hear of.
    const std::optional<std::uint32_t> sink = tracker_->sinkOf(input.sinkInput);
    if (sink && *sink != input.connectedTo) {
        reconnectMonitor(input);
    } else {
        requestSinkInput(input.sinkInput);
    }
}

void LoopbackCapture::hear(Input& input, const float* samples, std::uint32_t frames,
                           MixClock::time_point now, MixClock::duration age) {
    if (input.head) {
        input.head->hold(samples, frames, now, age);
        timeline_->dataHeldBack(input.sinkInput, now);
        settleHead(input, now);
        return;
    }
    timeline_->append(input.sinkInput, samples, frames, now, age);
    if (!input.played && frames > 0) {
        input.played = true;
        listenWhileSinkIsFree(input.playsOn);
    }
}

// Closed at once, given back on the next tick: this may run inside the stream's own callback.
void LoopbackCapture::retire(std::unique_ptr<MonitorStream> monitor) {
    if (!monitor) return;
    monitor->close();
    retired_.push_back(std::move(monitor));
}

// ---- PipeWire's head recovery: the sinks' own monitors ----

void LoopbackCapture::sinkAdded(const TrackerEvent& event) {
    if (sinkWatches_.count(event.index) != 0) return;
    sinkWatches_[event.index] = std::make_unique<SinkWatch>(
        SinkWatch{event.index, event.monitorSource, nullptr, emptySinkHistory(mixFormat_)});
    listenWhileSinkIsFree(event.index);
}

// Streams that wait for a head on a sink whose monitor is gone go on without one.
void LoopbackCapture::sinkRemoved(std::uint32_t sink) {
    auto found = sinkWatches_.find(sink);
    if (found == sinkWatches_.end()) return;
    retire(std::move(found->second->monitor));
    sinkWatches_.erase(found);
    for (auto& [sinkInput, input] : inputs_) {
        if (input->playsOn == sink && input->head) endHeadSearch(*input);
    }
    deliverPackets();
}

bool LoopbackCapture::openSinkMonitor(SinkWatch& watch) {
    MonitorStream::Callbacks callbacks{[this, &watch] {
                                           onMainLoop();
                                           readSinkWatch(watch);
                                       },
                                       [this, &watch] {
                                           onMainLoop();
                                           sinkWatchEnded(watch);
                                       }};
    watch.monitor =
        MonitorStream::open(connection_->context(), mixFormat_, {std::nullopt, watch.source},
                            pacing(std::nullopt), std::move(callbacks));
    watch.history = emptySinkHistory(mixFormat_);
    return watch.monitor != nullptr;
}

void LoopbackCapture::sinkWatchEnded(SinkWatch& watch) {
    watch.ended = true;
    watch.monitor->close();
    for (auto& [sinkInput, input] : inputs_) {
        if (input->playsOn == watch.sink && input->head) endHeadSearch(*input);
    }
    deliverPackets();
}

void LoopbackCapture::readSinkWatch(SinkWatch& watch) {
    const MixClock::time_point now = MixClock::now();
    watch.monitor->read([&](const float* samples, std::uint32_t frames, MixClock::duration age) {
        if (samples == nullptr) {
            watch.history.clear();
            return;
        }
        watch.history.append(samples, frames, now - age);
    });
    bool released = false;
    for (auto& [sinkInput, input] : inputs_) {
        if (input->playsOn != watch.sink || !input->head) continue;
        settleHead(*input, now);
        released = released || !input->head;
    }
    if (released) deliverPackets();
}

// The history of a sink whose own monitor listens for a stream to start.
const SinkHistory* LoopbackCapture::listeningHistory(std::uint32_t sink) const {
    auto found = sinkWatches_.find(sink);
    if (found == sinkWatches_.end()) return nullptr;
    const SinkWatch& watch = *found->second;
    return watch.ended || !watch.monitor || !watch.monitor->open() ? nullptr : &watch.history;
}

// While a recorded input that has played is on the sink, paused or not, the sink's monitor is
// closed: it would mostly hear that input, and a head can only be told apart on a sink that
// played nothing else. Closed, it costs nothing and leaves the graph as it was.
void LoopbackCapture::listenWhileSinkIsFree(std::uint32_t sink) {
    auto found = sinkWatches_.find(sink);
    if (!listed_ || found == sinkWatches_.end() || found->second->ended) return;
    SinkWatch& watch = *found->second;
    const bool inUse = std::any_of(inputs_.begin(), inputs_.end(), [sink](const auto& entry) {
        const Input& input = *entry.second;
        return input.playsOn == sink && input.played && !input.ended;
    });
    if (inUse && watch.monitor) {
        retire(std::move(watch.monitor));
        watch.history = emptySinkHistory(mixFormat_);  // its storage given back too
    }
    if (!inUse && !watch.monitor && !openSinkMonitor(watch)) watch.ended = true;
}

void LoopbackCapture::settleHead(Input& input, MixClock::time_point now) {
    if (settleTogether(input, now)) return;
    std::optional<std::vector<HeadSearch::Piece>> pieces =
        input.head->settle(listeningHistory(input.playsOn), now);
    if (!pieces) return;
    input.head.reset();
    handOn(input, std::move(*pieces), now);
}

// Streams that start together on a sink are in its history only as their sum.
bool LoopbackCapture::settleTogether(Input& input, MixClock::time_point now) {
    const SinkHistory* history = listeningHistory(input.playsOn);
    if (history == nullptr || !input.head->holding()) return false;
    for (auto& [sinkInput, other] : inputs_) {
        if (other.get() == &input || other->playsOn != input.playsOn || !other->head) continue;
        std::optional<std::pair<std::vector<HeadSearch::Piece>, std::vector<HeadSearch::Piece>>>
            pieces = HeadSearch::settleTogether(*input.head, *other->head, *history, now);
        if (!pieces) continue;
        input.head.reset();
        other->head.reset();
        handOn(input, std::move(pieces->first), now);
        handOn(*other, std::move(pieces->second), now);
        return true;
    }
    return false;
}

void LoopbackCapture::endHeadSearch(Input& input) {
    const MixClock::time_point now = MixClock::now();
    std::vector<HeadSearch::Piece> pieces = input.head->giveUp(now);
    input.head.reset();
    handOn(input, std::move(pieces), now);
}

void LoopbackCapture::handOn(Input& input, std::vector<HeadSearch::Piece> pieces,
                             MixClock::time_point now) {
    for (const HeadSearch::Piece& piece : pieces) {
        hear(input, piece.samples.data(), piece.frames, now, piece.age);
    }
}

// ---- Delivery and the tick ----

// Silence needs no conversion: while nothing plays, every packet is the clock's.
void LoopbackCapture::deliverPackets() {
    std::vector<MixedPacket> packets = timeline_->takePackets();
    std::vector<Packet> encoded;
    encoded.reserve(packets.size());
    for (const MixedPacket& packet : packets) {
        std::vector<std::uint8_t> bytes =
            packet.silent
                ? std::vector<std::uint8_t>(std::size_t{packet.frames} * format_.bytesPerFrame())
                : encodeSamples(packet.samples, format_);
        encoded.push_back(Packet{std::move(bytes), packet.frames, packet.silent, false,
                                 counterTicksOf(packet.time)});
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
    ticker_ =
        pa_context_rttime_new(connection_->context(), pa_rtclock_now() + kTickUsec, tick, this);
}

void LoopbackCapture::stopTicking() {
    if (ticker_ == nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
    api->time_free(ticker_);
    ticker_ = nullptr;
}

void LoopbackCapture::tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*,
                           void* self) {
    auto* capture = static_cast<LoopbackCapture*>(self);
    capture->onMainLoop();
    capture->retired_.clear();
    const MixClock::time_point now = MixClock::now();
    std::vector<std::uint32_t> gone;
    for (const auto& [sinkInput, input] : capture->inputs_) {
        if (input->left && now - *input->left > kTailWait) gone.push_back(sinkInput);
    }
    for (std::uint32_t sinkInput : gone) capture->finishLeaving(sinkInput);
    capture->refreshTreeWhenDue();
    capture->timeline_->tick(now);
    capture->deliverPackets();
    pa_context_rttime_restart(capture->connection_->context(), event, pa_rtclock_now() + kTickUsec);
}

// While data flows it makes the packets; the tick is only needed once it stops. Moved on each
// delivery, in the wake-up the delivery already costs, rather than firing while data flows: a
// wake-up of its own costs the loop far more than moving the timer.
void LoopbackCapture::putOffTick() {
    if (ticker_ == nullptr) return;
    const auto stall =
        std::chrono::duration_cast<std::chrono::microseconds>(timeline_->stallTime());
    pa_context_rttime_restart(
        connection_->context(), ticker_,
        pa_rtclock_now() + static_cast<pa_usec_t>(stall.count()) + kTickPastStallUsec);
}

}  // namespace pulse_backend
