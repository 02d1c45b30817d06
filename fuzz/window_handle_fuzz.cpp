// parseWindowHandle must read the handle field exactly as strtoull(field, &end, 10) does:
// same value, and false where strtoull finds no digits or reports ERANGE.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "module/window_lookup.h"

namespace {

// The reference reading of an identifier: the field runs from the first colon to the next
// one, wherever NULs are; strtoull then reads the field as C text, up to a NUL. No colon: no
// field.
bool referenceParse(std::string_view identifier, std::uint64_t& handle) {
    const std::size_t colon = identifier.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view rest = identifier.substr(colon + 1);
    const std::string field(rest.substr(0, rest.find(':')));
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    if (end == field.c_str() || errno == ERANGE) return false;
    handle = value;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view identifier(reinterpret_cast<const char*>(data), size);
    std::uint64_t expected = 0;
    std::uint64_t parsed = 0;
    const bool expectedOk = referenceParse(identifier, expected);
    const bool parsedOk = vrin::parseWindowHandle(identifier, parsed);
    if (expectedOk != parsedOk || (expectedOk && expected != parsed)) __builtin_trap();
    return 0;
}
