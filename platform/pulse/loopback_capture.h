// The capture behind one audio client: follows the sink inputs of a process tree (or, to
// exclude the tree, every other sink input), records each through a monitor stream restricted
// to it, and hands the mix on as packets, with silence where the server says nothing of them
// plays. On PipeWire each sink's own monitor is open too while no recorded input is there: it
// gives a new stream the first frames that stream's monitor is linked too late for.
// Everything but the constructor, start, stop and the destructor runs on the main loop's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture_format.h"
#include "capture_timeline.h"
#include "packet_queue.h"
#include "process_table.h"
#include "process_tree.h"
#include "pulse_session.h"
#include "sink_history.h"

namespace pulse_backend {

class LoopbackCapture {
public:
    // Which sink inputs are recorded: the tree's, or all but the tree's.
    enum class Scope { kTree, kAllButTree };

    LoopbackCapture(std::unique_ptr<PulseSession> session, std::uint32_t targetProcessId,
                    Scope scope, const CaptureFormat& format, std::shared_ptr<PacketQueue> packets,
                    MixClock::duration clientBuffer);
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    // False when the server is gone.
    bool start();
    void stop();

private:
    static constexpr pa_usec_t kUnknownLatency = ~pa_usec_t{0};
    // Data kept back while a new stream's head is looked for.
    struct HeldPiece {
        std::vector<float> samples;
        MixClock::time_point arrival;
        MixClock::duration age;
    };
    struct Monitor {
        LoopbackCapture* owner;
        std::uint32_t sinkInput;
        std::uint32_t sink;  // where its stream was connected
        StreamPtr stream;
        // The sink it was last known on: on PipeWire none while it is corked.
        std::uint32_t playsOn = PA_INVALID_INDEX;
        bool ended = false;  // the stream failed or was killed (on a move, by PulseAudio)
        pa_usec_t latency = kUnknownLatency;  // the smallest age the server told for its data
        bool played = false;                  // its data reached the timeline
        bool seekingHead = false;
        std::vector<HeldPiece> held{};
    };
    struct SinkWatch {
        LoopbackCapture* owner;
        std::uint32_t sink;
        std::string source;  // the sink's monitor source
        StreamPtr stream;    // while the sink is free
        StreamPtr closed;
        SinkHistory history;
        pa_usec_t latency = kUnknownLatency;
        bool ended = false;
    };

    // A sink input without a pid of its own, waiting for its client's.
    struct ClientQuery {
        std::uint32_t sinkInput;
        std::uint32_t sink;
        bool corked;
    };

    // Server events and answers.
    static void subscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                                  std::uint32_t index, void* self);
    static void sinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                              void* self);
    static void clientInfo(pa_context* context, const pa_client_info* info, int eol, void* self);
    static void streamReadable(pa_stream* stream, std::size_t bytes, void* monitor);
    static void streamStateChanged(pa_stream* stream, void* monitor);
    static void sinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void sinkReadable(pa_stream* stream, std::size_t bytes, void* watch);
    static void sinkStateChanged(pa_stream* stream, void* watch);
    static void tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                     void* self);

    void requestSinkInput(std::uint32_t index);
    void consider(const pa_sink_input_info& info);
    void update(Monitor& monitor, const pa_sink_input_info& info);
    void decide(const ClientQuery& query, std::optional<std::uint32_t> processId);
    bool wanted(std::optional<std::uint32_t> processId);
    void watchSinkInput(const ClientQuery& query);
    bool connectMonitor(Monitor& monitor);
    void monitorEnded(Monitor& monitor);
    void forgetSinkInput(std::uint32_t sinkInput);
    // Calls piece(samples, or nullptr for a hole; frames; age) for what the stream holds.
    template <typename Piece>
    static void readStream(pa_stream* stream, const CaptureFormat& format, pa_usec_t& newestAge,
                           Piece&& piece);
    void readMonitor(Monitor& monitor);
    void hear(Monitor& monitor, const float* samples, std::uint32_t frames,
              MixClock::time_point now, MixClock::duration age);
    void settleHead(Monitor& monitor);
    void releaseHeld(Monitor& monitor, std::optional<SinkHistory::Head> head);
    void watchSink(const pa_sink_info& info);
    void forgetSink(std::uint32_t sink);
    void releaseHeldOn(std::uint32_t sink);
    void readSinkWatch(SinkWatch& watch);
    SinkWatch* listeningWatch(std::uint32_t sink);
    bool openSinkMonitor(SinkWatch& watch);
    void closeSinkMonitor(SinkWatch& watch);
    void listenWhileSinkIsFree(std::uint32_t sink);
    enum class Delivery { kAll, kOnceAPacketIsWhole };
    void deliverPackets(Delivery delivery = Delivery::kAll);
    void refreshTreeNow();
    void refreshTreeWhenDue();
    void startTicking();
    void putOffTick();
    void stopTicking();
    void serverLost();

    std::unique_ptr<PulseSession> session_;
    const std::uint32_t targetProcessId_;
    const Scope scope_;
    const CaptureFormat format_;
    std::shared_ptr<PacketQueue> packets_;
    const std::uint32_t packetsPerFragment_;
    ProcTable processes_;
    std::unique_ptr<ProcessTree> tree_;  // made by start, outside the main loop's lock
    std::unique_ptr<CaptureTimeline> timeline_;
    std::map<std::uint32_t, std::unique_ptr<Monitor>> monitors_;       // by sink input
    std::map<std::uint32_t, std::unique_ptr<SinkWatch>> sinkWatches_;  // by sink, on PipeWire
    std::set<std::uint32_t> strangers_;      // sink inputs seen not to belong to the tree
    std::deque<ClientQuery> clientQueries_;  // answered in the order asked
    MixClock::time_point lastTreeRefresh_;
    pa_time_event* ticker_ = nullptr;
    bool running_ = false;
    bool lost_ = false;
};

}  // namespace pulse_backend
