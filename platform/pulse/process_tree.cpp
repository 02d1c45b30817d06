#include "process_tree.h"

#include <fstream>
#include <sstream>
#include <string>

namespace pulse_engine {

namespace {

// Deeper chains than this are not expected; the bound also ends a loop in a corrupt read.
constexpr int kMaxDepth = 128;

}  // namespace

std::optional<std::uint32_t> parentOf(std::uint32_t processId) {
    std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last
    // ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    std::uint32_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

bool isInProcessTree(std::uint32_t candidate, std::uint32_t root) {
    if (root == 0) return false;
    std::uint32_t current = candidate;
    for (int depth = 0; depth < kMaxDepth && current > 1; ++depth) {
        if (current == root) return true;
        const std::optional<std::uint32_t> parent = parentOf(current);
        if (!parent) return false;
        current = *parent;
    }
    return current == root;
}

}  // namespace pulse_engine
