// The process queries of the Linux layer, answered from the table of sessions: OpenProcess,
// QueryFullProcessImageNameW, GetExitCodeProcess, GetLastError. On Windows the kernel answers.
#pragma once

#include <cstdint>

namespace sim {

// Process handles open now; -1 where the platform's own kernel keeps them.
std::int64_t openProcessHandles();

// Makes CoCreateInstance of the device enumerator reach the engine's, once a table is set. On
// the Linux layer it always does; on Windows the class object is registered in the process's
// multithreaded apartment, where the listing runs.
void offerDeviceEnumerator();

}  // namespace sim

#ifndef _WIN32
#include "win32_layer.h"

namespace sim {

// True when the handle was a process handle, now closed; CloseHandle asks here first.
bool closeProcessHandle(HANDLE handle);

}  // namespace sim
#endif
