// From a window identifier ("<anything>:<handle in decimal>[:...]") to the owning process.
#pragma once

#include <cstdint>
#include <string_view>

namespace vrin {

// Reads the handle field the way strtoull(field, nullptr, 10) does; false when the field is
// missing, holds no digits, or does not fit in 64 bits.
bool parseWindowHandle(std::string_view identifier, std::uint64_t& handle) noexcept;

// The id of the process that owns the window, or 0.
std::uint32_t processIdOfWindow(std::uint64_t handle) noexcept;

}  // namespace vrin
