// The simulated device enumerator, for whatever creates it: CoCreateInstance on the Linux layer,
// the engine DLL's class factory on Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "audio_sessions_layer.h"
#endif

namespace sim {

// {BCDE0395-E52F-467C-8E3D-C4579291692E}
constexpr CLSID kClsidDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// A new enumerator answering riid, or the failure configureSessions() set for its creation.
HRESULT createDeviceEnumerator(REFIID riid, void** out);

}  // namespace sim
