/*
 * Opens a libpulse context on its own threaded main loop and shares it between captures.
 * Connecting runs in two waits on the caller's thread, first for the context to settle, then for
 * the server's name; callbacks on the loop's thread set a flag under settledMutex_ and wake the
 * waiter. Afterwards the watcher maps and the subscription are guarded by the main loop's lock
 * alone. Loss and server events reach the watchers through those maps, and the server is
 * subscribed to the union of their masks.
 */
#include "pulse_connection.h"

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

// Blocks the calling thread until the server is ready and known, so it must not run on a main
// loop's thread. `refused` is written only when the context settled without becoming ready; on the
// other failures it keeps the caller's value.
std::unique_ptr<PulseConnection> PulseConnection::connect(std::chrono::milliseconds timeout,
                                                          bool* refused) {
    ThreadedMainLoopPtr loop(pa_threaded_mainloop_new());
    if (!loop) return nullptr;
    ProplistPtr properties = clientProperties();
    ContextPtr context(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop.get()),
                                                    "vrin-app-audio", properties.get()));
    if (!context) return nullptr;
    auto connection = std::make_unique<PulseConnection>(std::move(loop), std::move(context));
    // Set before the loop starts, so no state change is missed and no lock is needed yet.
    pa_context_set_state_callback(connection->context(), contextStateChanged, connection.get());
    // Never spawn a server: a machine without one answers "activate result failed".
    if (pa_context_connect(connection->context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    if (pa_threaded_mainloop_start(connection->loop()) < 0) return nullptr;
    // Both waits draw on one budget: with a timeout of 2000 ms and 500 ms spent settling,
    // learnServer gets 1500 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!connection->waitUntilSettled(timeout)) return nullptr;
    {
        MainLoopLock lock(connection->loop());
        if (!connection->ready()) {
            if (refused != nullptr) {
                *refused = pa_context_errno(connection->context()) == PA_ERR_CONNECTIONTERMINATED;
            }
            return nullptr;
        }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!connection->learnServer(left)) return nullptr;
    return connection;
}

// Only a weak reference is kept, so the connection closes when its last capture lets go of it.
std::shared_ptr<PulseConnection> PulseConnection::connectForCapture(
    std::chrono::milliseconds timeout, bool* refused) {
    static std::mutex mutex;
    static std::weak_ptr<PulseConnection> shared;
    std::shared_ptr<PulseConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex);
        connection = shared.lock();
    }
    // The loop's lock ends with this block. Replacing the old connection below may destroy it, and
    // its destructor joins the loop's thread, which could not finish while the lock was held here.
    if (connection) {
        MainLoopLock lock(connection->loop());
        if (connection->ready()) return connection;
    }
    connection = connect(timeout, refused);
    // A PipeWire connection is never stored, so the next capture opens its own.
    if (connection && !connection->onPipeWire()) {
        std::lock_guard<std::mutex> lock(mutex);
        shared = connection;
    }
    return connection;
}

// The loop's lock is released before the wait, since the reply is handled on the loop's thread,
// which needs it. Giving back the operation's reference does not cancel the request.
bool PulseConnection::learnServer(std::chrono::milliseconds timeout) {
    {
        MainLoopLock lock(loop());
        pa_operation* operation = pa_context_get_server_info(context(), serverInfo, this);
        if (operation == nullptr) return false;
        pa_operation_unref(operation);
    }
    std::unique_lock<std::mutex> lock(settledMutex_);
    return settledChanged_.wait_for(lock, timeout, [this] { return serverKnown_; });
}

void PulseConnection::serverInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    assertOnMainLoop(connection->loop());
    {
        std::lock_guard<std::mutex> lock(connection->settledMutex_);
        // A failed query passes a null info: the server then counts as known and not PipeWire, and
        // the waiter is still woken.
        connection->onPipeWire_ = info != nullptr && info->server_name != nullptr &&
                                  std::strstr(info->server_name, "PipeWire") != nullptr;
        connection->serverKnown_ = true;
    }
    connection->settledChanged_.notify_all();
}

// Returns while the new context is still connecting and sets no state callback on it; following
// its state is up to the caller.
ContextPtr PulseConnection::connectAnother() const {
    ProplistPtr properties = clientProperties();
    ContextPtr context(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_.get()),
                                                    "vrin-app-audio", properties.get()));
    if (!context) return nullptr;
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    return context;
}

PulseConnection::PulseConnection(ThreadedMainLoopPtr loop, ContextPtr context)
    : loop_(std::move(loop)), context_(std::move(context)) {}

// The state callback is cleared first, because disconnecting ends the context and would otherwise
// call the loss watchers from here. The lock is dropped before the stop, which waits for the
// loop's thread.
PulseConnection::~PulseConnection() {
    {
        MainLoopLock lock(loop_.get());
        pa_context_set_state_callback(context_.get(), nullptr, nullptr);
        pa_context_disconnect(context_.get());
    }
    // Joins the main loop's thread; a loop that never started returns at once.
    pa_threaded_mainloop_stop(loop_.get());
}

bool PulseConnection::waitUntilSettled(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(settledMutex_);
    return settledChanged_.wait_for(lock, timeout, [this] { return settled_; });
}

// settled_ is never reset: it ends the wait in connect, and a later loss only matters to the
// watchers.
void PulseConnection::contextStateChanged(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    assertOnMainLoop(connection->loop());
    const pa_context_state_t state = pa_context_get_state(context);
    const bool ended = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    if (state == PA_CONTEXT_READY || ended) {
        {
            std::lock_guard<std::mutex> lock(connection->settledMutex_);
            connection->settled_ = true;
        }
        connection->settledChanged_.notify_all();
    }
    if (!ended) return;
    // A watcher may be given up by the one before it.
    std::vector<Watch> watches;
    // Ids are copied and looked up again before each call, so a watcher may remove a later one
    // without breaking the iteration. Ids grow, so watchers run in the order they were added.
    for (const auto& [watch, watcher] : connection->lossWatchers_) watches.push_back(watch);
    for (Watch watch : watches) {
        auto found = connection->lossWatchers_.find(watch);
        if (found != connection->lossWatchers_.end()) found->second();
    }
}

PulseConnection::Watch PulseConnection::watchLoss(std::function<void()> watcher) {
    lossWatchers_[nextWatch_] = std::move(watcher);
    return nextWatch_++;
}

PulseConnection::Watch PulseConnection::watchEvents(pa_subscription_mask_t mask,
                                                    EventWatcher watcher) {
    eventWatchers_[nextWatch_] = EventWatch{mask, std::move(watcher)};
    subscribeAsWatched();
    return nextWatch_++;
}

void PulseConnection::unwatch(Watch watch) {
    lossWatchers_.erase(watch);
    if (eventWatchers_.erase(watch) != 0) subscribeAsWatched();
}

// Asks the server for the OR of the watchers' masks: sinks (0x1) and sink inputs (0x4) together
// give 0x5. With no watchers left the mask is null and the callback is removed.
void PulseConnection::subscribeAsWatched() {
    unsigned mask = PA_SUBSCRIPTION_MASK_NULL;
    for (const auto& [watch, events] : eventWatchers_) mask |= events.mask;
    const auto wanted = static_cast<pa_subscription_mask_t>(mask);
    // An unchanged mask costs no request. When the context is not ready, subscribed_ stays as it
    // was, so the next change of watchers tries again.
    if (wanted == subscribed_ || !ready()) return;
    subscribed_ = wanted;
    pa_context_set_subscribe_callback(context(), wanted != 0 ? serverEvent : nullptr, this);
    forget(pa_context_subscribe(context(), wanted, nullptr, nullptr));
}

void PulseConnection::serverEvent(pa_context*, pa_subscription_event_type_t type,
                                  std::uint32_t index, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    assertOnMainLoop(connection->loop());
    // The event carries its facility as a number in the low bits, the masks as one bit each: a
    // changed sink input is 0x12, its facility 2, and 1 << 2 matches the mask bit 0x4.
    const unsigned facility = 1u << (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK);
    std::vector<Watch> watches;
    for (const auto& [watch, events] : connection->eventWatchers_) {
        if ((events.mask & facility) != 0) watches.push_back(watch);
    }
    for (Watch watch : watches) {
        auto found = connection->eventWatchers_.find(watch);
        if (found != connection->eventWatchers_.end()) found->second.watcher(type, index);
    }
}

}  // namespace pulse_backend
