// The JavaScript read-out of the sample buffer.
#pragma once

#include <napi.h>

namespace vrin {

// Everything captured since the previous call as one Buffer, or null.
Napi::Value readSamples(const Napi::CallbackInfo& info);

}  // namespace vrin
