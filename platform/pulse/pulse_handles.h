// Owners for libpulse objects, and the main loop's lock as a scope.
#pragma once

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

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

// Operations whose callbacks point at their owner: cancelled when it stops, so that none runs
// after it on a connection that outlives it. Used with the main loop locked.
class PendingOperations {
public:
    PendingOperations() = default;
    PendingOperations(const PendingOperations&) = delete;
    PendingOperations& operator=(const PendingOperations&) = delete;
    ~PendingOperations() { cancelAll(); }

    void track(pa_operation* operation) {
        if (operation == nullptr) return;
        forgetFinished();
        operations_.push_back(operation);
    }
    void cancelAll() {
        for (pa_operation* operation : operations_) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        operations_.clear();
    }

private:
    void forgetFinished() {
        auto finished =
            std::remove_if(operations_.begin(), operations_.end(), [](pa_operation* op) {
                if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) return false;
                pa_operation_unref(op);
                return true;
            });
        operations_.erase(finished, operations_.end());
    }

    std::vector<pa_operation*> operations_;
};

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
