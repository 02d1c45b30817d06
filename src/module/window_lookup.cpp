#include "window_lookup.h"

#include <limits>

#include "../platform_api.h"

namespace vrin {

namespace {

bool isCSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view handleField(std::string_view identifier) noexcept {
    // The colons are looked for in the whole identifier, NULs included.
    const std::size_t colon = identifier.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = identifier.substr(colon + 1);
    std::string_view field = rest.substr(0, rest.find(':'));
    // The field alone is read as C text: a NUL ends it.
    return field.substr(0, field.find('\0'));
}

}  // namespace

bool parseWindowHandle(std::string_view identifier, std::uint64_t& handle) noexcept {
    std::string_view field = handleField(identifier);
    std::size_t at = 0;
    while (at < field.size() && isCSpace(field[at])) ++at;
    bool negative = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) {
        negative = field[at] == '-';
        ++at;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    const std::size_t firstDigit = at;
    for (; at < field.size() && field[at] >= '0' && field[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(field[at] - '0');
        if (value > (kMax - digit) / 10) return false;  // out of range
        value = value * 10 + digit;
    }
    if (at == firstDigit) return false;  // no digits
    handle = negative ? (0 - value) : value;
    return true;
}

std::uint32_t processIdOfWindow(std::uint64_t handle) noexcept {
    DWORD processId = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)),
                             &processId);
    return processId;
}

}  // namespace vrin
