// Win32 event objects as the engine keeps them: what a HANDLE points at. The engine holds its
// own reference to an event it signals, so a CloseHandle by the add-on never frees one in use.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "win32_layer.h"

struct HandleObject {
public:
    HandleObject(bool manualReset, bool initiallySet)
        : manualReset_(manualReset), set_(initiallySet) {}

    void set();
    // WAIT_OBJECT_0 once set (an auto-reset event is cleared again by the wait that takes it),
    // WAIT_TIMEOUT after the given time.
    DWORD wait(DWORD milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool set_;
};

namespace pulse_backend {

using EventRef = std::shared_ptr<HandleObject>;

// The event behind a handle the add-on holds, or null for a handle that is closed or unknown.
EventRef findEvent(HANDLE handle);

}  // namespace pulse_backend
