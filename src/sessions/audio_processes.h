// The list a picker shows: one entry per process that has an audio session, built from the
// sessions a platform reports (one per process and device, possibly several per process).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vrin {

// One session as a platform sees it. Sessions without a process (system sounds) and of gone
// processes are left out before they get here.
struct SessionRecord {
    std::uint32_t processId = 0;
    std::string name;  // UTF-8 base name of the executable; empty when it cannot be read
    bool active = false;
    std::optional<float> peak;  // 0 to 1; nothing when the platform gives no level
};

struct AudioProcess {
    std::uint32_t processId = 0;
    std::string name;
    bool active = false;
    std::optional<double> peak;
};

// One entry per process: playing when any of its sessions plays, its loudest session's peak (none
// when no session has a level), its first known name. Playing processes first, then by peak
// (loudest first, no level last), name and id.
std::vector<AudioProcess> summarizeSessions(const std::vector<SessionRecord>& sessions);

// The part of a path after its last separator ('\\' or '/').
std::string baseName(const std::string& path);

// UTF-8 from UTF-16; an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(const char16_t* text, std::size_t length);

}  // namespace vrin
