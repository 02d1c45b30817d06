// What the engine reads about processes: a small view of /proc, behind an interface so that the
// membership rules can be tested on a made-up table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pulse_backend {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::uint32_t group = 0;      // process group id
    std::uint32_t session = 0;    // session id
    std::uint64_t startTime = 0;  // clock ticks after boot: tells a reused pid apart
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Nothing when the process is gone or cannot be read.
    virtual std::optional<ProcessInfo> read(std::uint32_t pid) const = 0;
    // Every process alive now.
    virtual std::vector<std::uint32_t> list() const = 0;
    // The pid most recently handed out (threads take pids too); 0 when unknown.
    virtual std::uint32_t lastPid() const = 0;
};

// The table of the pid namespace the engine runs in.
class ProcTable final : public ProcessTable {
public:
    ProcTable() = default;
    ~ProcTable() override;
    ProcTable(const ProcTable&) = delete;
    ProcTable& operator=(const ProcTable&) = delete;

    std::optional<ProcessInfo> read(std::uint32_t pid) const override;
    std::vector<std::uint32_t> list() const override;
    std::uint32_t lastPid() const override;

private:
    // The file of the last pid stays open: it is read every few milliseconds, and opening it is
    // most of the cost.
    mutable int lastPidFile_ = -1;
};

// "pid (comm) state ppid pgrp session ..." as /proc/<pid>/stat has it.
std::optional<ProcessInfo> parseStat(const char* text, std::size_t length);

}  // namespace pulse_backend
