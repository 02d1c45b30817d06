// The capture worker: moves every packet the engine delivers into the sample buffer.
#pragma once

#include "../platform_api.h"

namespace vrin {

constexpr DWORD kCaptureWaitMs = 200;
// After a failed wait the thread rests kCaptureWaitMs in steps of this.
constexpr DWORD kFailedWaitStepMs = 10;

// Entry of captureState.captureThread. Absorbs every failure; returns once running is clear.
void captureThreadMain(void* unused) noexcept;

}  // namespace vrin
