// One connection to the sound server: a threaded main loop and a context on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "pulse_handles.h"

namespace pulse_backend {

class PulseSession {
public:
    // Connects without spawning a server; null when none answers ready within the time. Then
    // `refused` tells a server that took the connection and closed it at once, as one does that
    // serves its most clients already.
    static std::unique_ptr<PulseSession> connect(std::chrono::milliseconds timeout,
                                                 bool* refused = nullptr);

    PulseSession(ThreadedMainLoopPtr loop, ContextPtr context);
    ~PulseSession();
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    pa_threaded_mainloop* loop() const { return loop_.get(); }
    pa_context* context() const { return context_.get(); }
    // Another connection to the same server, on the same main loop, connecting; with the main
    // loop locked. Null when the library refuses it.
    ContextPtr connectAnother() const;

    // Called on the main loop, lock held, once the connection fails after being ready.
    // Set with the main loop locked.
    void onLost(std::function<void()> callback) { lost_ = std::move(callback); }
    // With the main loop locked.
    bool ready() const { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }
    // PipeWire's server, which keeps to the fragment size a record stream asks for; PulseAudio
    // hands data on as its sink renders it.
    bool onPipeWire() const { return onPipeWire_; }

private:
    static void contextStateChanged(pa_context* context, void* self);
    static void serverInfo(pa_context* context, const pa_server_info* info, void* self);
    bool waitUntilSettled(std::chrono::milliseconds timeout);
    bool learnServer(std::chrono::milliseconds timeout);

    ThreadedMainLoopPtr loop_;
    ContextPtr context_;
    std::mutex settledMutex_;
    std::condition_variable settledChanged_;
    bool settled_ = false;  // ready, failed or ended
    bool serverKnown_ = false;
    bool onPipeWire_ = false;
    std::function<void()> lost_;
};

}  // namespace pulse_backend
