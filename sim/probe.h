// A stream of the control's own (sim.openProbe): the calls a capture makes, for tests of the
// engine that the module's four functions cannot reach.
#pragma once

#include <napi.h>

void addProbe(Napi::Env env, Napi::Object exports);
