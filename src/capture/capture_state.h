// The module-wide capture of the four functions: one Capture, with the fixed format, and the
// steps that give it back.
#pragma once

#include <cstdint>

#include "capture.h"

namespace vrin {

using CaptureState = Capture;

extern CaptureState captureState;

// Releases captureClient, then audioClient, then closes samplesEvent; each only when held.
void releaseStream() noexcept;

// Which capture a caller started, so that the end of its environment can stop that one only.
using CaptureGeneration = std::uint64_t;

// Ends the active capture completely (the steps of stopCapture); does nothing while idle, or
// while another thread is starting or stopping one.
void endCapture();
// The same, only when the active capture is the one of that generation.
void endCaptureOf(CaptureGeneration generation);

}  // namespace vrin
