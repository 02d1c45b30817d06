// Which processes belong to a capture: the target and its descendants, read from /proc.
#pragma once

#include <cstdint>
#include <optional>

namespace pulse_engine {

// The parent of a process, or nothing when it is gone or /proc does not tell.
std::optional<std::uint32_t> parentOf(std::uint32_t processId);

// True when candidate is root itself or one of its descendants alive now.
bool isInProcessTree(std::uint32_t candidate, std::uint32_t root);

}  // namespace pulse_engine
