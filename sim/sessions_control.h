// The session table's part of the control surface.
#pragma once

#include <napi.h>

// Adds setAudioDevices, configureSessions and liveSessions to the control add-on's exports.
void addSessionControls(Napi::Env env, Napi::Object exports);
