/*
 * Reads process facts from /proc: list gathers the numeric directory names, read parses one
 * process's stat file, and lastPid fetches the newest pid through a descriptor kept open between
 * calls. A process may end between list and read, so an empty answer from read is an ordinary
 * result. Failures to open or read show up as nothing, an empty list or 0.
 */
#include "process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace pulse_backend {

namespace {

constexpr std::size_t kStatFieldOfStartTime = 22;  // 1-based, as proc(5) counts

// Closes the descriptor on every return path of its user; copies are deleted because two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct DirectoryClose {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The whole of a small file, or nothing.
std::optional<std::string> readSmallFile(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t length = ::read(file.get(), buffer, sizeof buffer);
    if (length <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Leaves cursor after the last digit. False when no digit follows the spaces, as with "-1"; value
// is then 0.
bool readNumber(const char*& cursor, const char* end, std::uint64_t& value) {
    while (cursor < end && *cursor == ' ') ++cursor;
    const char* first = cursor;
    value = 0;
    while (cursor < end && *cursor >= '0' && *cursor <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(*cursor - '0');
        ++cursor;
    }
    return cursor != first;
}

void skipField(const char*& cursor, const char* end) {
    while (cursor < end && *cursor == ' ') ++cursor;
    while (cursor < end && *cursor != ' ') ++cursor;
}

// The first character is checked because strtoul would also accept leading spaces and signs; the
// test of end then turns away names such as "12ab".
std::optional<std::uint32_t> pidOfName(const char* name) {
    if (*name < '1' || *name > '9') return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(name, &end, 10);
    if (*end != '\0' || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// The text needs no closing NUL: every step is bounded by end.
std::optional<ProcessInfo> parseStat(const char* text, std::size_t length) {
    const char* end = text + length;
    std::uint64_t pid = 0;
    const char* cursor = text;
    if (!readNumber(cursor, end, pid)) return std::nullopt;
    // comm may hold spaces and parentheses: the fields go on after the last ')'.
    const char* close = nullptr;
    for (const char* at = cursor; at < end; ++at) {
        if (*at == ')') close = at;
    }
    if (close == nullptr) return std::nullopt;
    cursor = close + 1;
    skipField(cursor, end);  // state
    std::uint64_t parent = 0, group = 0, session = 0;
    if (!readNumber(cursor, end, parent) || !readNumber(cursor, end, group) ||
        !readNumber(cursor, end, session)) {
        return std::nullopt;
    }
    // The cursor stands after session, field 6, so this passes the fifteen fields 7 to 21 and
    // leaves field 22 next. They are skipped, not read as numbers, because some can be negative,
    // such as a terminal's process group of -1, which readNumber refuses.
    for (std::size_t field = 7; field < kStatFieldOfStartTime; ++field) skipField(cursor, end);
    std::uint64_t startTime = 0;
    if (!readNumber(cursor, end, startTime)) return std::nullopt;
    ProcessInfo info;
    info.pid = static_cast<std::uint32_t>(pid);
    info.parent = static_cast<std::uint32_t>(parent);
    info.group = static_cast<std::uint32_t>(group);
    info.session = static_cast<std::uint32_t>(session);
    info.startTime = startTime;
    return info;
}

std::optional<ProcessInfo> ProcTable::read(std::uint32_t pid) const {
    const std::optional<std::string> stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    return parseStat(stat->data(), stat->size());
}

std::vector<std::uint32_t> ProcTable::list() const {
    std::vector<std::uint32_t> pids;
    std::unique_ptr<DIR, DirectoryClose> directory(::opendir("/proc"));
    if (!directory) return pids;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (const std::optional<std::uint32_t> pid = pidOfName(entry->d_name)) pids.push_back(*pid);
    }
    return pids;
}

ProcTable::~ProcTable() {
    if (lastPidFile_ >= 0) ::close(lastPidFile_);
}

// /proc/sys/kernel/ns_last_pid holds the number alone; /proc/loadavg, where that is missing,
// ends with it ("0.00 0.01 0.05 1/219 12345"), but costs the kernel more to make.
std::uint32_t ProcTable::lastPid() const {
    // When neither file opens, the descriptor stays -1 and the next call tries both again.
    if (lastPidFile_ < 0) {
        lastPidFile_ = ::open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
        if (lastPidFile_ < 0) lastPidFile_ = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
        if (lastPidFile_ < 0) return 0;
    }
    char text[128];
    // Reading at offset 0 gives the current contents on each call without a seek; one byte is left
    // for the NUL that strrchr and strtoul need.
    const ssize_t length = ::pread(lastPidFile_, text, sizeof text - 1, 0);
    if (length <= 0) return 0;
    text[length] = '\0';
    // A file with the number alone has no space, so parsing starts at the beginning of the text;
    // strtoul stops at the newline in both cases.
    const char* space = std::strrchr(text, ' ');
    return static_cast<std::uint32_t>(
        std::strtoul(space != nullptr ? space + 1 : text, nullptr, 10));
}

}  // namespace pulse_backend
