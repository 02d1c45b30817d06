// Which processes belong to a capture: the target and every process that was its descendant at
// any moment the engine looked. A descendant stays a member when its parent exits and it is
// reparented; the engine looks when a stream appears and on a short period while capturing.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "process_table.h"

namespace pulse_backend {

class ProcessTree {
public:
    // The root and its descendants alive now.
    ProcessTree(const ProcessTable& table, std::uint32_t root);

    // Takes in the processes started since the last look whose parent is a member.
    void refresh();

    // True for a member, a descendant of one, or a process in a group or session that the root
    // or a member leads (its launcher may have exited before anyone looked). A process found
    // here becomes a member.
    bool contains(std::uint32_t pid);

    std::size_t memberCount() const { return members_.size(); }

private:
    struct Member {
        std::uint64_t startTime;
        bool leader;  // of its process group or session: both keep its pid as their id
    };

    void admit(const ProcessInfo& info);
    bool isMember(const ProcessInfo& info) const;
    bool isLiveMember(std::uint32_t pid) const;
    bool inLedGroupOrSession(const ProcessInfo& info);
    bool isLedByMember(std::uint32_t groupOrSession);
    void takeInNewProcesses(const std::vector<ProcessInfo>& started);
    std::vector<ProcessInfo> processesStartedSince(std::uint32_t previousLastPid) const;
    void forgetDeadMembers(const std::unordered_set<std::uint32_t>& alive);
    void forgetReusedPids(const std::vector<ProcessInfo>& started);
    std::vector<ProcessInfo> lookAtEverything();

    const ProcessTable& table_;
    const std::uint32_t root_;
    std::unordered_map<std::uint32_t, Member> members_;  // the root included while alive
    std::unordered_set<std::uint32_t> seen_;             // alive at the last full look
    std::uint32_t lastPid_ = 0;
    std::size_t pruneAbove_ = 0;
    bool rootWasAlive_ = false;  // then it is known by its start time like any member
};

}  // namespace pulse_backend
