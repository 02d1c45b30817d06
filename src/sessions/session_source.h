// Where the sessions come from. Each build links one source: the audio endpoints' session
// managers (Windows, and the simulated engine), or the sound server's sink inputs (Linux).
#pragma once

#include <stdexcept>
#include <vector>

#include "audio_processes.h"

namespace vrin {

// The listing as a whole failed; the message names the step.
struct SessionListFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every session of an active output device that belongs to a running process. Blocks for as
// long as the platform takes; throws SessionListFailure.
std::vector<SessionRecord> collectSessions();

}  // namespace vrin
