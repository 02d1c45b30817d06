#include "process_tree.h"

#include <algorithm>
#include <vector>

namespace pulse_backend {

namespace {

// Deeper chains than this are not expected; the bound also ends a loop in a corrupt read.
constexpr int kMaxDepth = 128;
// More new pids than this since the last look: one listing of /proc beats probing each.
constexpr std::uint32_t kMaxProbedPids = 256;
// Members that are gone are forgotten at a full look, at the latest once the list doubles.
constexpr std::size_t kMinPruneAbove = 64;

}  // namespace

ProcessTree::ProcessTree(const ProcessTable& table, std::uint32_t root)
    : table_(table), root_(root) {
    lastPid_ = table_.lastPid();
    std::vector<ProcessInfo> all;
    for (std::uint32_t pid : table_.list()) {
        seen_.insert(pid);
        if (std::optional<ProcessInfo> info = table_.read(pid)) all.push_back(*info);
    }
    if (root_ == 0) return;
    for (const ProcessInfo& info : all) {
        if (info.pid != root_) continue;
        admit(info);
        rootWasAlive_ = true;
    }
    takeInNewProcesses(all);
    pruneAbove_ = std::max(kMinPruneAbove, members_.size() * 2);
}

void ProcessTree::admit(const ProcessInfo& info) {
    const bool leader = info.pid == info.group || info.pid == info.session;
    members_[info.pid] = Member{info.startTime, leader};
}

bool ProcessTree::isMember(const ProcessInfo& info) const {
    const auto found = members_.find(info.pid);
    return found != members_.end() && found->second.startTime == info.startTime;
}

// A pid stays taken while a group or session has it as id: a group led by a member that is
// gone, or by a root that was gone before the capture, is still that process's group.
bool ProcessTree::isLedByMember(std::uint32_t groupOrSession) {
    if (groupOrSession == root_ && !rootWasAlive_) return true;
    const auto found = members_.find(groupOrSession);
    if (found == members_.end() || !found->second.leader) return false;
    const std::optional<ProcessInfo> now = table_.read(groupOrSession);
    if (!now || now->startTime == found->second.startTime) return true;
    members_.erase(found);  // the pid was free again, so that group is gone
    return false;
}

bool ProcessTree::inLedGroupOrSession(const ProcessInfo& info) {
    return isLedByMember(info.group) || (info.session != info.group && isLedByMember(info.session));
}

// A member's pid whose process is still the one that was admitted.
bool ProcessTree::isLiveMember(std::uint32_t pid) const {
    if (members_.count(pid) == 0) return false;
    const std::optional<ProcessInfo> now = table_.read(pid);
    return now && isMember(*now);
}

// Children of members join, and their children in turn, whatever order they come in.
void ProcessTree::takeInNewProcesses(const std::vector<ProcessInfo>& started) {
    std::vector<const ProcessInfo*> pending;
    for (const ProcessInfo& info : started) {
        if (!isMember(info)) pending.push_back(&info);
    }
    std::unordered_set<std::uint32_t> admitted;
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& info : pending) {
            if (info == nullptr) continue;
            if (admitted.count(info->parent) == 0 && !isLiveMember(info->parent)) continue;
            admit(*info);
            admitted.insert(info->pid);
            info = nullptr;
            grew = true;
        }
    }
}

std::vector<ProcessInfo> ProcessTree::processesStartedSince(std::uint32_t previousLastPid) const {
    std::vector<ProcessInfo> started;
    for (std::uint32_t pid = previousLastPid + 1; pid <= lastPid_; ++pid) {
        if (std::optional<ProcessInfo> info = table_.read(pid)) started.push_back(*info);
    }
    return started;
}

void ProcessTree::forgetDeadMembers(const std::unordered_set<std::uint32_t>& alive) {
    for (auto member = members_.begin(); member != members_.end();) {
        const bool keep = alive.count(member->first) != 0 || member->second.leader;
        member = keep ? std::next(member) : members_.erase(member);
    }
}

// A pid that starts anew but is a member's was free in between: that member is gone.
void ProcessTree::forgetReusedPids(const std::vector<ProcessInfo>& started) {
    for (const ProcessInfo& info : started) {
        const auto member = members_.find(info.pid);
        if (member != members_.end() && member->second.startTime != info.startTime) {
            members_.erase(member);
        }
    }
}

std::vector<ProcessInfo> ProcessTree::lookAtEverything() {
    std::unordered_set<std::uint32_t> alive;
    std::vector<ProcessInfo> started;
    for (std::uint32_t pid : table_.list()) {
        alive.insert(pid);
        if (seen_.count(pid) != 0) continue;
        if (std::optional<ProcessInfo> info = table_.read(pid)) started.push_back(*info);
    }
    forgetDeadMembers(alive);
    seen_ = std::move(alive);
    pruneAbove_ = std::max(kMinPruneAbove, members_.size() * 2);
    return started;
}

void ProcessTree::refresh() {
    if (root_ == 0) return;
    const std::uint32_t previous = lastPid_;
    lastPid_ = table_.lastPid();
    if (lastPid_ == previous && lastPid_ != 0) return;  // nothing started since
    // Probing the few new pids is cheap; many of them, a wrap-around, no counter, or a member
    // list grown with the dead: one look at everything.
    const bool fewNew = lastPid_ > previous && lastPid_ - previous <= kMaxProbedPids;
    const std::vector<ProcessInfo> started = fewNew && members_.size() <= pruneAbove_
                                                 ? processesStartedSince(previous)
                                                 : lookAtEverything();
    forgetReusedPids(started);
    takeInNewProcesses(started);
}

bool ProcessTree::contains(std::uint32_t pid) {
    if (root_ == 0 || pid == 0) return false;
    std::vector<ProcessInfo> chain;
    std::uint32_t current = pid;
    bool found = false;
    for (int depth = 0; depth < kMaxDepth && current != 0; ++depth) {
        if (current == root_ && !rootWasAlive_) {
            found = true;
            break;
        }
        const std::optional<ProcessInfo> info = table_.read(current);
        if (!info) break;
        if (isMember(*info) || inLedGroupOrSession(*info)) {
            found = true;
            break;
        }
        chain.push_back(*info);
        if (info->parent == current) break;
        current = info->parent;
    }
    if (found) {
        for (const ProcessInfo& link : chain) admit(link);
    }
    return found;
}

}  // namespace pulse_backend
