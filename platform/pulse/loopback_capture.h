// The capture behind one audio client: follows the sink inputs of a process tree, records each
// through a monitor stream restricted to it, and turns the mix into packets at the stream's pace.
// Everything but the constructor, start, stop and the destructor runs on the main loop's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "packet_queue.h"
#include "pulse_session.h"
#include "stream_mixer.h"

namespace pulse_engine {

class LoopbackCapture {
public:
    LoopbackCapture(std::unique_ptr<PulseSession> session, std::uint32_t targetProcessId,
                    std::shared_ptr<PacketQueue> packets);
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    // False when the server is gone.
    bool start();
    void stop();

private:
    struct Monitor {
        LoopbackCapture* owner;
        std::uint32_t sinkInput;
        std::uint32_t sink;
        StreamPtr stream;  // null until the sink's monitor source is known
        bool ended = false;
    };

    // Server events and answers.
    static void subscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                                  std::uint32_t index, void* self);
    static void sinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                              void* self);
    static void sinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void streamReadable(pa_stream* stream, std::size_t bytes, void* monitor);
    static void streamStateChanged(pa_stream* stream, void* monitor);
    static void tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                     void* self);

    void requestSinkInput(std::uint32_t index);
    void consider(const pa_sink_input_info& info);
    void watchSinkInput(std::uint32_t sinkInput, std::uint32_t sink);
    void connectMonitors(std::uint32_t sink, const char* monitorSource);
    bool connectMonitor(Monitor& monitor, const char* monitorSource);
    void dropMonitor(std::uint32_t sinkInput);
    void dropEndedMonitors();
    void readMonitor(Monitor& monitor);
    void deliverMixed();
    void deliverSilenceWhenIdle();
    void startTicking();
    void postponeTick();
    void stopTicking();
    void serverLost();

    std::unique_ptr<PulseSession> session_;
    const std::uint32_t targetProcessId_;
    std::shared_ptr<PacketQueue> packets_;
    std::map<std::uint32_t, std::unique_ptr<Monitor>> monitors_;  // by sink input
    StreamMixer mixer_;
    pa_time_event* ticker_ = nullptr;
    pa_usec_t nextTick_ = 0;
    bool running_ = false;
    bool lost_ = false;
};

}  // namespace pulse_engine
