// The JavaScript face of capture control.
#pragma once

#include <napi.h>

namespace vrin {

Napi::Value startCapture(const Napi::CallbackInfo& info);
Napi::Value stopCapture(const Napi::CallbackInfo& info);

// The end of an environment stops the capture that environment started, so that a program
// that never calls stopCapture still exits cleanly.
void stopCaptureAtEnvironmentEnd(Napi::Env env);

}  // namespace vrin
