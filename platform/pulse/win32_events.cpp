#include "win32_events.h"

#include <chrono>
#include <unordered_map>

void HandleObject::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

DWORD HandleObject::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto isSet = [this] { return set_; };
    if (milliseconds == INFINITE) {
        changed_.wait(lock, isSet);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet)) {
        return WAIT_TIMEOUT;
    }
    if (!manualReset_) set_ = false;
    return WAIT_OBJECT_0;
}

namespace pulse_backend {

namespace {

// Open handles. A handle is checked here before use, so a stale one fails instead of crashing.
class EventTable {
public:
    HANDLE add(EventRef event) {
        std::lock_guard<std::mutex> lock(mutex_);
        HANDLE handle = event.get();
        events_.emplace(handle, std::move(event));
        return handle;
    }
    EventRef find(HANDLE handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = events_.find(handle);
        return found == events_.end() ? nullptr : found->second;
    }
    bool remove(HANDLE handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.erase(handle) == 1;
    }

private:
    std::mutex mutex_;
    std::unordered_map<HANDLE, EventRef> events_;
};

// A plain global: built when the engine library loads, so it is destroyed after the add-on's
// own globals, whose destructors may still set an event at exit.
EventTable openEvents;

EventTable& eventTable() {
    return openEvents;
}

}  // namespace

EventRef findEvent(HANDLE handle) {
    return eventTable().find(handle);
}

}  // namespace pulse_backend

using pulse_backend::eventTable;

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    try {
        return eventTable().add(
            std::make_shared<HandleObject>(manualReset != FALSE, initialState != FALSE));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BOOL WINAPI SetEvent(HANDLE handle) {
    pulse_backend::EventRef event = pulse_backend::findEvent(handle);
    if (!event) return FALSE;
    event->set();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    pulse_backend::EventRef event = pulse_backend::findEvent(handle);
    if (!event) return WAIT_FAILED;
    return event->wait(milliseconds);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    return eventTable().remove(handle) ? TRUE : FALSE;
}

}  // extern "C"
