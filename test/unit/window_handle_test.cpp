#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "../../src/module/window_lookup.h"

namespace {

std::optional<std::uint64_t> parsed(const std::string& identifier) {
    std::uint64_t handle = 0;
    if (!vrin::parseWindowHandle(identifier, handle)) return std::nullopt;
    return handle;
}

constexpr std::uint64_t kMax = 18446744073709551615ull;

struct Case {
    std::string identifier;
    std::optional<std::uint64_t> handle;
};

TEST(WindowHandle, ReadsTheSecondFieldLikeStrtoull) {
    const Case cases[] = {
        {"w:42:0", 42},
        {"w:42", 42},
        {":42:", 42},
        {"w:42:0:7", 42},
        {"w: 42:0", 42},
        {"w:\t\n\v\f\r42:0", 42},
        {"w:+42:0", 42},
        {"w:42px:0", 42},
        {"w:0x2A:0", 0},
        {"w:007:0", 7},
        {"w:-1:0", kMax},
        {"w:-42:0", kMax - 41},
        {"w:18446744073709551615:0", kMax},
        {"w:-18446744073709551615:0", 1},
        {"w:18446744073709551616:0", std::nullopt},
        {"w:99999999999999999999:0", std::nullopt},
        {"w::0", std::nullopt},
        {"w:", std::nullopt},
        {"w:abc:0", std::nullopt},
        {"w:+:0", std::nullopt},
        {"w:+-1:0", std::nullopt},
        {"w: :0", std::nullopt},
        {"42", std::nullopt},
        {"", std::nullopt},
        {std::string("w:4\0"
                     "2:0",
                     6),
         4},
        // Only the handle field is cut at a NUL; the colons are found past one.
        {std::string("w\0:42:0", 7), 42},
        {std::string("\0\0:42", 5), 42},
        {std::string("w:\0"
                     "42:0",
                     7),
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.identifier), c.handle) << '"' << c.identifier << '"';
    }
}

}  // namespace
