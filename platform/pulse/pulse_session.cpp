/*
 * Brings up a connection to the sound server and keeps callers told of its loss and its events.
 * The caller's thread starts the main loop and then sleeps on settledChanged_, while the callbacks
 * on the loop's thread record that the context settled and which server answered. Once connected,
 * watchers are added, called and removed under the main loop's lock, and each change to the event
 * watchers recomputes what the server is asked to report.
 */
#include "pulse_session.h"

#include <cstring>
#include <vector>

namespace pulse_backend {

namespace {

ProplistPtr clientProperties() {
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "vrin-app-audio");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "vrin-app-audio");
    return properties;
}

}  // namespace

// Each early return releases what was built so far through the owners. Once the session object
// exists, its destructor also disconnects the context and stops the loop.
std::unique_ptr<PulseSession> PulseSession::connect(std::chrono::milliseconds timeout,
                                                    bool* refused) {
    ThreadedMainLoopPtr loop(pa_threaded_mainloop_new());
    if (!loop) return nullptr;
    ProplistPtr properties = clientProperties();
    ContextPtr context(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop.get()),
                                                    "vrin-app-audio", properties.get()));
    if (!context) return nullptr;
    auto session = std::make_unique<PulseSession>(std::move(loop), std::move(context));
    // The callback holds a raw pointer to the session, which stays valid because the session lives
    // on the heap and its destructor clears the callback.
    pa_context_set_state_callback(session->context(), contextStateChanged, session.get());
    // Never spawn a server: a machine without one answers "activate result failed".
    if (pa_context_connect(session->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    if (pa_threaded_mainloop_start(session->loop()) < 0) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!session->waitUntilSettled(timeout)) return nullptr;
    {
        // The loop is running by now, so reading the context's state and error needs its lock.
        MainLoopLock lock(session->loop());
        if (!session->ready()) {
            if (refused != nullptr) {
                *refused = pa_context_errno(session->context()) == PA_ERR_CONNECTIONTERMINATED;
            }
            return nullptr;
        }
    }
    // May be zero or negative when settling took the whole timeout; the wait in learnServer then
    // checks its flag once and gives up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!session->learnServer(left)) return nullptr;
    return session;
}

// Reuses the session of an earlier capture while that one is ready, and otherwise connects anew.
// The static mutex guards just the weak pointer and is not held while connecting, so a slow server
// does not hold up other callers at it.
std::shared_ptr<PulseSession> PulseSession::connectForCapture(std::chrono::milliseconds timeout,
                                                              bool* refused) {
    static std::mutex mutex;
    static std::weak_ptr<PulseSession> shared;
    std::shared_ptr<PulseSession> session;
    {
        std::lock_guard<std::mutex> lock(mutex);
        session = shared.lock();
    }
    if (session) {
        MainLoopLock lock(session->loop());
        if (session->ready()) return session;
    }
    // A session that was found but is no longer ready is let go by this assignment, after its
    // loop's lock was released above.
    session = connect(timeout, refused);
    if (session && !session->onPipeWire()) {
        std::lock_guard<std::mutex> lock(mutex);
        shared = session;
    }
    return session;
}

bool PulseSession::learnServer(std::chrono::milliseconds timeout) {
    {
        MainLoopLock lock(loop());
        pa_operation* operation = pa_context_get_server_info(context(), serverInfo, this);
        if (operation == nullptr) return false;
        pa_operation_unref(operation);
    }
    // The predicate is checked before sleeping, so a reply that arrived between the unlock and
    // this wait is not lost.
    std::unique_lock<std::mutex> lock(settledMutex_);
    return settledChanged_.wait_for(lock, timeout, [this] { return serverKnown_; });
}

// onPipeWire_ is written before serverKnown_ under the same mutex the waiter takes, so whoever got
// the session from connect reads it without a lock.
void PulseSession::serverInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* session = static_cast<PulseSession*>(self);
    assertOnMainLoop(session->loop());
    {
        std::lock_guard<std::mutex> lock(session->settledMutex_);
        session->onPipeWire_ = info != nullptr && info->server_name != nullptr &&
                               std::strstr(info->server_name, "PipeWire") != nullptr;
        session->serverKnown_ = true;
    }
    session->settledChanged_.notify_all();
}

// Shares this session's loop, so the returned context must be released before the session frees
// that loop.
ContextPtr PulseSession::connectAnother() const {
    ProplistPtr properties = clientProperties();
    ContextPtr context(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_.get()),
                                                    "vrin-app-audio", properties.get()));
    if (!context) return nullptr;
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    return context;
}

PulseSession::PulseSession(ThreadedMainLoopPtr loop, ContextPtr context)
    : loop_(std::move(loop)), context_(std::move(context)) {}

// After the callback is cleared and the context disconnected, no loss watcher runs. The members
// then go in reverse order, the context before the loop it was created on.
PulseSession::~PulseSession() {
    {
        MainLoopLock lock(loop_.get());
        pa_context_set_state_callback(context_.get(), nullptr, nullptr);
        pa_context_disconnect(context_.get());
    }
    // Joins the main loop's thread; a loop that never started returns at once.
    pa_threaded_mainloop_stop(loop_.get());
}

// Waits without the main loop's lock, which the thread that sets settled_ holds while it does so.
// True means settled, which includes failed; the caller still has to check ready().
bool PulseSession::waitUntilSettled(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(settledMutex_);
    return settledChanged_.wait_for(lock, timeout, [this] { return settled_; });
}

void PulseSession::contextStateChanged(pa_context* context, void* self) {
    auto* session = static_cast<PulseSession*>(self);
    assertOnMainLoop(session->loop());
    const pa_context_state_t state = pa_context_get_state(context);
    const bool ended = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    if (state == PA_CONTEXT_READY || ended) {
        {
            std::lock_guard<std::mutex> lock(session->settledMutex_);
            session->settled_ = true;
        }
        session->settledChanged_.notify_all();
    }
    if (!ended) return;
    // A watcher may be given up by the one before it.
    std::vector<Watch> watches;
    // A snapshot of the ids: a watcher added during these calls is not called for this loss, and
    // one removed meanwhile is skipped by the lookup.
    for (const auto& [watch, watcher] : session->lossWatchers_) watches.push_back(watch);
    for (Watch watch : watches) {
        auto found = session->lossWatchers_.find(watch);
        if (found != session->lossWatchers_.end()) found->second();
    }
}

PulseSession::Watch PulseSession::watchLoss(std::function<void()> watcher) {
    lossWatchers_[nextWatch_] = std::move(watcher);
    return nextWatch_++;
}

// Ids come from the same counter as those of watchLoss, so one id names one watcher across both
// maps and unwatch needs no kind.
PulseSession::Watch PulseSession::watchEvents(pa_subscription_mask_t mask, EventWatcher watcher) {
    eventWatchers_[nextWatch_] = EventWatch{mask, std::move(watcher)};
    subscribeAsWatched();
    return nextWatch_++;
}

// An id that is unknown or already given up does nothing. Removing an event watcher may narrow the
// subscription; a loss watcher has no part in it.
void PulseSession::unwatch(Watch watch) {
    lossWatchers_.erase(watch);
    if (eventWatchers_.erase(watch) != 0) subscribeAsWatched();
}

void PulseSession::subscribeAsWatched() {
    unsigned mask = PA_SUBSCRIPTION_MASK_NULL;
    for (const auto& [watch, events] : eventWatchers_) mask |= events.mask;
    const auto wanted = static_cast<pa_subscription_mask_t>(mask);
    if (wanted == subscribed_ || !ready()) return;
    // Recorded when the request is sent, not when the server confirms it; the operation's result
    // is not looked at.
    subscribed_ = wanted;
    pa_context_set_subscribe_callback(context(), wanted != 0 ? serverEvent : nullptr, this);
    forget(pa_context_subscribe(context(), wanted, nullptr, nullptr));
}

void PulseSession::serverEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                               void* self) {
    auto* session = static_cast<PulseSession*>(self);
    assertOnMainLoop(session->loop());
    // Turns the facility number into its mask bit: a new sink has facility 0 and gives 0x1, a
    // source 1 and gives 0x2. Whether the object is new, changed or removed is left in `type` for
    // the watcher.
    const unsigned facility = 1u << (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK);
    std::vector<Watch> watches;
    for (const auto& [watch, events] : session->eventWatchers_) {
        if ((events.mask & facility) != 0) watches.push_back(watch);
    }
    for (Watch watch : watches) {
        auto found = session->eventWatchers_.find(watch);
        if (found != session->eventWatchers_.end()) found->second.watcher(type, index);
    }
}

}  // namespace pulse_backend
