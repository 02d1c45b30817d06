// Owners for libpulse objects, and the main loop's lock as a scope.
#pragma once

#include <pulse/pulseaudio.h>

#include <cassert>
#include <memory>

namespace pulse_backend {

struct ThreadedMainLoopFree {
    void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextUnref {
    void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct StreamUnref {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct ProplistFree {
    void operator()(pa_proplist* properties) const { pa_proplist_free(properties); }
};

using ThreadedMainLoopPtr = std::unique_ptr<pa_threaded_mainloop, ThreadedMainLoopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistFree>;

// An operation whose result nobody waits for: its reference is given back at once.
inline void forget(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
}

// Server callbacks run on the main loop's thread, which holds the loop's lock: what they touch
// needs no lock of its own. Debug builds check it at the top of each.
inline void assertOnMainLoop([[maybe_unused]] pa_threaded_mainloop* loop) {
    assert(pa_threaded_mainloop_in_thread(loop) != 0);
}

class MainLoopLock {
public:
    explicit MainLoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~MainLoopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainLoopLock(const MainLoopLock&) = delete;
    MainLoopLock& operator=(const MainLoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace pulse_backend
