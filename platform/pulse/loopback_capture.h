// The capture behind one audio client: the orchestrator of its parts. It follows the sink inputs
// of a process tree (or, to exclude the tree, every other sink input) through a tracker, records
// each through a monitor stream of its own, gives a new stream on PipeWire its head from the
// sink's own monitor, and hands the timeline's mix on as packets, on a tick that makes the
// clock's silence while nothing is heard. The constructor, start, stop and the destructor take
// the main loop's lock; the rest runs on its thread (debug builds check each server callback).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_format.h"
#include "capture_timeline.h"
#include "head_recovery.h"
#include "monitor_stream.h"
#include "packet_queue.h"
#include "process_table.h"
#include "process_tree.h"
#include "pulse_connection.h"
#include "sink_history.h"
#include "sink_input_tracker.h"

namespace pulse_backend {

class LoopbackCapture {
public:
    // Which sink inputs are recorded: the tree's, or all but the tree's.
    enum class Scope { kTree, kAllButTree };

    LoopbackCapture(std::shared_ptr<PulseConnection> connection, std::uint32_t targetProcessId,
                    Scope scope, const CaptureFormat& format, std::shared_ptr<PacketQueue> packets,
                    MixClock::duration readerPeriod);
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    // False when the server is gone.
    bool start();
    void stop();

private:
    // A recorded sink input and its monitor.
    struct Input {
        std::uint32_t sinkInput;
        std::uint32_t playsOn;                 // as last told: on PipeWire none while it is corked
        std::uint32_t connectedTo = kNoIndex;  // where its monitor was opened
        std::unique_ptr<MonitorStream> monitor{};
        bool ended = false;   // its monitor failed or was killed (on a move, by PulseAudio)
        bool played = false;  // its data reached the timeline, or it played before the start
        std::optional<HeadSearch> head{};            // while its head is looked for
        std::optional<double> nodeLatency{};         // PipeWire: what its node asks, s
        std::optional<MixClock::time_point> left{};  // gone from the server; its tail may follow
    };
    // A sink's own monitor and what it heard, on PipeWire.
    struct SinkWatch {
        std::uint32_t sink;
        std::string source;
        std::unique_ptr<MonitorStream> monitor;  // while the sink is free
        SinkHistory history;
        bool ended = false;
    };

    // The server's news of sink inputs and sinks, through the tracker.
    void serverEvent(pa_subscription_event_type_t type, std::uint32_t index);
    static void sinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                              void* self);
    static void clientInfo(pa_context* context, const pa_client_info* info, int eol, void* self);
    static void sinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    void requestSinkInput(std::uint32_t index);
    void apply(const std::vector<TrackerEvent>& events);
    bool wanted(std::optional<std::uint32_t> processId);
    void firstListingDone();
    void inputJoined(const TrackerEvent& event);
    void inputCorked(const TrackerEvent& event);
    void inputMoved(const TrackerEvent& event);
    void inputLeft(std::uint32_t sinkInput);
    void finishLeaving(std::uint32_t sinkInput);

    // The inputs' monitors.
    bool connectMonitor(Input& input);
    MonitorStream::Pacing pacing(std::optional<double> nodeLatency) const;
    void reconnectMonitor(Input& input);
    void readInput(Input& input);
    void monitorEnded(Input& input);
    void hear(Input& input, const float* samples, std::uint32_t frames, MixClock::time_point now,
              MixClock::duration age);
    void retire(std::unique_ptr<MonitorStream> monitor);

    // PipeWire's head recovery: the sinks' own monitors.
    void sinkAdded(const TrackerEvent& event);
    void sinkRemoved(std::uint32_t sink);
    bool openSinkMonitor(SinkWatch& watch);
    void readSinkWatch(SinkWatch& watch);
    void sinkWatchEnded(SinkWatch& watch);
    const SinkHistory* listeningHistory(std::uint32_t sink) const;
    void listenWhileSinkIsFree(std::uint32_t sink);
    void settleHead(Input& input, MixClock::time_point now);
    bool settleTogether(Input& input, MixClock::time_point now);
    void endHeadSearch(Input& input);
    void handOn(Input& input, std::vector<HeadSearch::Piece> pieces, MixClock::time_point now);

    // Delivery and the tick.
    void deliverPackets();
    void refreshTreeNow();
    void refreshTreeWhenDue();
    static void tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                     void* self);
    void startTicking();
    void putOffTick();
    void stopTicking();

    // The lifecycle.
    void serverLost();
    void onMainLoop() const;

    std::shared_ptr<PulseConnection> connection_;  // on PulseAudio shared with other captures
    PulseConnection::Watch lossWatch_ = 0;
    PulseConnection::Watch eventWatch_ = 0;
    PendingOperations operations_;  // queries whose answers come to this capture
    const std::uint32_t targetProcessId_;
    const Scope scope_;
    const CaptureFormat format_;
    const CaptureFormat mixFormat_;  // what the monitors deliver and the timeline mixes
    std::shared_ptr<PacketQueue> packets_;
    const std::uint32_t packetsPerFragment_;
    ProcTable processes_;
    std::unique_ptr<ProcessTree> tree_;  // made by start, outside the main loop's lock
    std::unique_ptr<CaptureTimeline> timeline_;
    std::unique_ptr<SinkInputTracker> tracker_;
    std::map<std::uint32_t, std::unique_ptr<Input>> inputs_;           // by sink input
    std::map<std::uint32_t, std::unique_ptr<SinkWatch>> sinkWatches_;  // by sink, on PipeWire
    std::vector<std::unique_ptr<MonitorStream>> retired_;  // closed, given back on the tick
    MixClock::time_point lastTreeRefresh_;
    pa_time_event* ticker_ = nullptr;
    bool running_ = false;
    bool lost_ = false;
    bool listed_ = false;  // the first listing of sink inputs has been answered
};

}  // namespace pulse_backend
