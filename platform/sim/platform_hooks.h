// What the engine does differently on each build. Linux (linux/): the engine is the platform
// layer itself, so events, waits, threads and windows are its own objects and it sees them all.
// Windows (windows/): those are kernel32's; the engine holds what the add-on hands it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine_interfaces.h"

namespace sim {

// An event of the add-on's that the engine sets when capture data is ready.
class SamplesEvent {
public:
    virtual ~SamplesEvent() = default;
    virtual void set() = 0;
};

// The engine's own hold on the event the add-on registers; null when the handle is unusable.
std::shared_ptr<SamplesEvent> holdSamplesEvent(HANDLE handle);

// Whether the capture thread is back in its wait, asked once the queue is empty. `asked` says
// whether it has asked for the next packet size with the queue empty since the last wake-up.
bool captureThreadIdle(SamplesEvent* event, bool asked);

// The engine's reference on a completion handler, from the start of an activation until the
// completion has been delivered or dropped.
class HandlerHold {
public:
    virtual ~HandlerHold() = default;
    // On the completion thread: the handler with one reference for the caller, or null when it
    // cannot be reached from that thread.
    virtual IActivateAudioInterfaceCompletionHandler* take() = 0;
};

// A plain counted reference, for handlers the engine calls straight from its own thread.
class CountedHandlerHold final : public HandlerHold {
public:
    explicit CountedHandlerHold(IActivateAudioInterfaceCompletionHandler* handler)
        : handler_(handler) {
        handler_->AddRef();
    }
    ~CountedHandlerHold() override {
        if (handler_ != nullptr) handler_->Release();
    }
    IActivateAudioInterfaceCompletionHandler* take() override {
        IActivateAudioInterfaceCompletionHandler* taken = handler_;
        handler_ = nullptr;
        return taken;
    }

private:
    IActivateAudioInterfaceCompletionHandler* handler_;
};

// On the thread that begins the activation.
HRESULT holdHandler(IActivateAudioInterfaceCompletionHandler* handler,
                    std::unique_ptr<HandlerHold>& hold);

// The COM apartment of the calling thread, where the engine can tell.
std::optional<std::string> callerApartment();

// For the lifetime of one of the engine's own threads: it is tagged 'engine' and, when asked
// (the completion threads, as the platform's are), in the multithreaded apartment on Windows.
class EngineThreadScope {
public:
    explicit EngineThreadScope(bool entersMultithreadedApartment = false);
    ~EngineThreadScope();
    EngineThreadScope(const EngineThreadScope&) = delete;
    EngineThreadScope& operator=(const EngineThreadScope&) = delete;

private:
    bool leaveApartment_ = false;
};

// Counts of what the engine can see; empty where it cannot.
std::optional<std::int64_t> liveEvents();
std::optional<std::int64_t> liveThreads();

// The platform part of reset(): windows and injected failures.
void resetPlatform();

}  // namespace sim
