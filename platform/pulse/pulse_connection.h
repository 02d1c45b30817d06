// One connection to the sound server: a threaded main loop and a context on it. Captures share
// one on PulseAudio: each connection costs the process a thread and a pool of shared memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "pulse_handles.h"

namespace pulse_backend {

class PulseConnection {
public:
    // Connects without spawning a server; null when none answers ready within the time. Then
    // `refused` tells a server that took the connection and closed it at once, as one does that
    // serves its most clients already.
    static std::unique_ptr<PulseConnection> connect(std::chrono::milliseconds timeout,
                                                    bool* refused = nullptr);
    // The same for a capture: on PulseAudio the connection that other captures of this process
    // use while it is ready. On PipeWire each capture has its own: its server hands the record
    // streams of one connection their data in turn.
    static std::shared_ptr<PulseConnection> connectForCapture(std::chrono::milliseconds timeout,
                                                              bool* refused = nullptr);

    PulseConnection(ThreadedMainLoopPtr loop, ContextPtr context);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }
    // Another connection to the same server, on the same main loop, connecting; with the main
    // loop locked. Null when the library refuses it.
    ContextPtr connectAnother() const;

    // Each watcher is called on the main loop, lock held: of a loss, once the connection fails
    // after being ready; of the server's news of the facilities in its mask (the context is
    // subscribed to what its watchers ask together). Watched and given up with the main loop
    // locked.
    using Watch = std::uint64_t;
    using EventWatcher = std::function<void(pa_subscription_event_type_t, std::uint32_t)>;
    Watch watchLoss(std::function<void()> watcher);
    Watch watchEvents(pa_subscription_mask_t mask, EventWatcher watcher);
    void unwatch(Watch watch);
    // With the main loop locked.
    bool ready() const { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }
    // PipeWire's server, which keeps to the fragment size a record stream asks for; PulseAudio
    // hands data on as its sink renders it.
    bool onPipeWire() const { return onPipeWire_; }

private:
    static void contextStateChanged(pa_context* context, void* self);
    static void serverInfo(pa_context* context, const pa_server_info* info, void* self);
    static void serverEvent(pa_context* context, pa_subscription_event_type_t type,
                            std::uint32_t index, void* self);
    void subscribeAsWatched();
    bool waitUntilSettled(std::chrono::milliseconds timeout);
    bool learnServer(std::chrono::milliseconds timeout);

    ThreadedMainLoopPtr loop_;
    ContextPtr context_;
    std::mutex settledMutex_;
    std::condition_variable settledChanged_;
    bool settled_ = false;  // ready, failed or ended
    bool serverKnown_ = false;
    bool onPipeWire_ = false;
    struct EventWatch {
        pa_subscription_mask_t mask;
        EventWatcher watcher;
    };
    Watch nextWatch_ = 1;
    std::map<Watch, std::function<void()>> lossWatchers_;
    std::map<Watch, EventWatch> eventWatchers_;
    pa_subscription_mask_t subscribed_ = PA_SUBSCRIPTION_MASK_NULL;
};

}  // namespace pulse_backend
