// GetWindowThreadProcessId on an X display: a window's owner is the _NET_WM_PID its client set.
// A lookup never hangs: every X request and the connection's setup share one short deadline, and
// past it the answer is 0. The connection stays open between lookups and is made anew once it
// failed or timed out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "win32_layer.h"

#ifdef VRIN_HAVE_XCB
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace pulse_backend {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kLookupTimeout(250);

struct ConnectionClose {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct ReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;
template <typename T>
using Reply = std::unique_ptr<T, ReplyFree>;

// An open connection and what it has learnt.
struct Display {
    std::string name;
    Connection connection;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
};

// xcb_connect has no time-out: it runs on a thread of its own, which hands its connection to
// the cache when the lookup that started it has given up waiting. At most one per display.
struct Connector {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Display> idle;       // the connection between lookups
    std::set<std::string> connecting;  // displays with a connect on its way
};

Connector& connector() {
    // Never destroyed: a connecting thread may outlive the module's other statics.
    static Connector* instance = new Connector();
    return *instance;
}

Connection connectNow(const std::string& name) {
    Connection connection(xcb_connect(name.c_str(), nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) return nullptr;
    return connection;
}

void connectInBackground(std::string name) {
    std::thread([name] {
        Connection connection = connectNow(name);
        Connector& shared = connector();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.connecting.erase(name);
        if (connection && !shared.idle) shared.idle = Display{name, std::move(connection)};
        shared.done.notify_all();
        // A connection the cache has no room for is closed once the lock is let go.
    }).detach();
}

// The idle connection to this display, waiting for one being made until the deadline.
std::optional<Display> takeConnection(const std::string& name, Clock::time_point deadline) {
    Connector& shared = connector();
    std::optional<Display> stale;  // closed once the lock is let go
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (shared.idle && (shared.idle->name != name ||
                        xcb_connection_has_error(shared.idle->connection.get()) != 0)) {
        stale = std::move(shared.idle);
        shared.idle.reset();
    }
    if (!shared.idle && shared.connecting.insert(name).second) {
        lock.unlock();
        connectInBackground(name);
        lock.lock();
    }
    shared.done.wait_until(lock, deadline, [&] {
        return (shared.idle && shared.idle->name == name) || shared.connecting.count(name) == 0;
    });
    if (!shared.idle || shared.idle->name != name) return std::nullopt;
    std::optional<Display> display = std::move(shared.idle);
    shared.idle.reset();
    return display;
}

void giveBack(Display display) {
    Connector& shared = connector();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.idle) shared.idle = std::move(display);
}

// The reply to one request, reading only what the server has sent, until the deadline. A
// request without its reply leaves the connection unusable: *lost is set, and it is closed.
template <typename T>
Reply<T> awaitReply(xcb_connection_t* connection, unsigned int sequence, Clock::time_point deadline,
                    bool* lost) {
    if (xcb_flush(connection) <= 0) {
        *lost = true;
        return nullptr;
    }
    pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &error) != 0) {
            std::free(error);  // the window or the atom is unknown: no reply
            return Reply<T>(static_cast<T*>(reply));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (xcb_connection_has_error(connection) != 0 || left.count() <= 0 ||
            ::poll(&socket, 1, static_cast<int>(left.count()) + 1) < 0) {
            *lost = true;
            return nullptr;
        }
    }
}

xcb_atom_t pidAtom(Display& display, Clock::time_point deadline, bool* lost) {
    if (display.pidAtom != XCB_ATOM_NONE) return display.pidAtom;
    static const char kName[] = "_NET_WM_PID";
    xcb_connection_t* connection = display.connection.get();
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, sizeof kName - 1, kName);
    const Reply<xcb_intern_atom_reply_t> reply =
        awaitReply<xcb_intern_atom_reply_t>(connection, cookie.sequence, deadline, lost);
    if (reply) display.pidAtom = reply->atom;
    return display.pidAtom;
}

// 0 when the window is unknown or carries no pid.
std::uint32_t readWindowPid(Display& display, xcb_window_t window, Clock::time_point deadline,
                            bool* lost) {
    const xcb_atom_t atom = pidAtom(display, deadline, lost);
    if (atom == XCB_ATOM_NONE) return 0;
    xcb_connection_t* connection = display.connection.get();
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, atom, XCB_ATOM_CARDINAL, 0, 1);
    const Reply<xcb_get_property_reply_t> reply =
        awaitReply<xcb_get_property_reply_t>(connection, cookie.sequence, deadline, lost);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::uint32_t lookUpWindowPid(xcb_window_t window) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return 0;
    const Clock::time_point deadline = Clock::now() + kLookupTimeout;
    // A kept connection may have died with its server since: then once more on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<Display> display = takeConnection(name, deadline);
        if (!display) return 0;
        bool lost = false;
        const std::uint32_t pid = readWindowPid(*display, window, deadline, &lost);
        if (!lost) {
            giveBack(std::move(*display));
            return pid;
        }
    }
    return 0;
}

}  // namespace

}  // namespace pulse_backend

extern "C" DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    const auto handle = reinterpret_cast<std::uintptr_t>(hWnd);
    if (handle == 0 || handle > UINT32_MAX) return 0;  // X window ids are 32-bit
    const std::uint32_t pid = pulse_backend::lookUpWindowPid(static_cast<xcb_window_t>(handle));
    if (pid == 0) return 0;
    if (lpdwProcessId != nullptr) *lpdwProcessId = pid;
    // The main thread's id equals the process id on Linux.
    return pid;
}

#else

// Built without X support: no window is known.
extern "C" DWORD WINAPI GetWindowThreadProcessId(HWND, LPDWORD) {
    return 0;
}

#endif
