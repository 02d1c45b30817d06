// GetWindowThreadProcessId on an X display: a window's owner is the _NET_WM_PID its client set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "win32_layer.h"

#ifdef VRIN_HAVE_XCB
#include <xcb/xcb.h>

namespace pulse_engine {

namespace {

struct ConnectionClose {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct ReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;
template <typename T>
using Reply = std::unique_ptr<T, ReplyFree>;

// A connection per lookup: lookups are rare, and nothing stays open between them.
Connection connectToDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return nullptr;
    Connection connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) return nullptr;
    return connection;
}

xcb_atom_t existingAtom(xcb_connection_t* connection, const char* name) {
    const auto length = static_cast<std::uint16_t>(std::strlen(name));
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, length, name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// False when the window is unknown or carries no pid.
bool readWindowPid(xcb_connection_t* connection, xcb_window_t window, std::uint32_t& pid) {
    const xcb_atom_t pidAtom = existingAtom(connection, "_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE) return false;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    std::free(error);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return false;
    }
    pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return pid != 0;
}

}  // namespace

}  // namespace pulse_engine

extern "C" DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    const auto handle = reinterpret_cast<std::uintptr_t>(hWnd);
    if (handle == 0 || handle > UINT32_MAX) return 0;  // X window ids are 32-bit
    pulse_engine::Connection connection = pulse_engine::connectToDisplay();
    if (!connection) return 0;
    std::uint32_t pid = 0;
    if (!pulse_engine::readWindowPid(connection.get(), static_cast<xcb_window_t>(handle), pid)) {
        return 0;
    }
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
