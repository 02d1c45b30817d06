// Members of the control surface that only the Windows build has: what the suite needs of the
// Windows runtime itself rather than of the engine.
#pragma once

#include <napi.h>

void addPlatformMembers(Napi::Env env, Napi::Object exports);
