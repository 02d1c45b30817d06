// Where the sessions come from. Each build links one source: the audio endpoints' session
// managers (Windows, and the simulated engine), or the sound server's sink inputs (Linux).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_processes.h"

namespace vrin {

// Why a listing failed: a missing sound server is told apart, since users can act on it.
enum class ListingFailure { kFailed, kNoSoundServer };

// The listing as a whole failed; the message names the step.
struct SessionListFailure : std::runtime_error {
    explicit SessionListFailure(const char* message, ListingFailure why = ListingFailure::kFailed)
        : std::runtime_error(message), kind(why) {}
    ListingFailure kind;
};

// What answered the listing. On Linux the sound server: its name and version as it gives them
// and where it was reached; on Windows these stay empty.
struct AudioService {
    std::string name;
    std::string version;
    std::string address;
    std::uint32_t outputs = 0;  // active output devices (the server's sinks)
};

struct SessionListing {
    std::vector<SessionRecord> sessions;
    AudioService service;
};

// Every session of an active output device that belongs to a running process, and what
// answered. Blocks for as long as the platform takes; throws SessionListFailure.
SessionListing collectSessions();

}  // namespace vrin
