// Membership of a capture's process tree, on a made-up process table: descendants found as they
// appear stay members once reparented; groups and sessions a member leads; reused pids.
#include "process_tree.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace pulse_backend {
namespace {

constexpr std::uint32_t kInit = 1;

class FakeTable final : public ProcessTable {
public:
    // A process started now; group and session are its parent's unless given.
    void start(std::uint32_t pid, std::uint32_t parent, std::uint32_t group = 0,
               std::uint32_t session = 0) {
        const auto parentInfo = processes_.find(parent);
        ProcessInfo info;
        info.pid = pid;
        info.parent = parent;
        info.group = group != 0                       ? group
                     : parentInfo != processes_.end() ? parentInfo->second.group
                                                      : pid;
        info.session = session != 0                     ? session
                       : parentInfo != processes_.end() ? parentInfo->second.session
                                                        : pid;
        info.startTime = ++clock_;
        processes_[pid] = info;
        last_ = pid;
    }
    // Gone; its children go to init, as the kernel does.
    void exit(std::uint32_t pid) {
        processes_.erase(pid);
        for (auto& [child, info] : processes_) {
            if (info.parent == pid) info.parent = kInit;
        }
    }
    void setLastPid(std::uint32_t pid) { last_ = pid; }

    std::optional<ProcessInfo> read(std::uint32_t pid) const override {
        ++reads;
        const auto found = processes_.find(pid);
        if (found == processes_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::uint32_t> list() const override {
        ++listings;
        std::vector<std::uint32_t> pids;
        for (const auto& [pid, info] : processes_) pids.push_back(pid);
        return pids;
    }
    std::uint32_t lastPid() const override { return last_; }

    mutable int reads = 0;
    mutable int listings = 0;

private:
    std::map<std::uint32_t, ProcessInfo> processes_;
    std::uint64_t clock_ = 0;
    std::uint32_t last_ = 0;
};

class ProcessTreeTest : public ::testing::Test {
protected:
    ProcessTreeTest() {
        table.start(kInit, 0, kInit, kInit);
        table.start(100, kInit, 100, 100);  // a terminal's session
        table.start(200, 100, 200);         // a launcher: its own group, as a shell's job
        table.start(300, 100, 300);         // another job of that terminal
    }
    FakeTable table;
};

TEST_F(ProcessTreeTest, HoldsTheRootAndItsDescendantsOnly) {
    table.start(201, 200);
    table.start(202, 201);
    table.start(301, 300);
    ProcessTree tree(table, 200);
    for (std::uint32_t pid : {200u, 201u, 202u}) EXPECT_TRUE(tree.contains(pid)) << pid;
    for (std::uint32_t pid : {kInit, 100u, 300u, 301u, 999u})
        EXPECT_FALSE(tree.contains(pid)) << pid;
    EXPECT_FALSE(ProcessTree(table, 0).contains(0));
}

TEST_F(ProcessTreeTest, FindsAChildStartedLaterWhenItsStreamAppears) {
    ProcessTree tree(table, 200);
    table.start(210, 200);
    table.start(211, 210);
    EXPECT_TRUE(tree.contains(211));
    // Found once, it stays a member after its parent exits.
    table.exit(210);
    EXPECT_TRUE(tree.contains(211));
}

TEST_F(ProcessTreeTest, KeepsADescendantSeenOnARefreshAfterItsLauncherExits) {
    // The launcher starts the player in a group of its own and exits, the pattern of a
    // launcher that detaches its child.
    ProcessTree tree(table, 200);
    table.start(220, 200, 220);
    table.start(221, 220);
    tree.refresh();
    table.exit(220);
    table.exit(200);
    EXPECT_TRUE(tree.contains(221));
    // Without the look in between it cannot be told from a stranger.
    ProcessTree late(table, 300);
    table.start(320, 300, 320);
    table.start(321, 320);
    table.exit(320);
    EXPECT_FALSE(late.contains(321));
}

TEST_F(ProcessTreeTest, ADoubleForkInTheRootsGroupOrSessionIsAMember) {
    // sh -c '(player &)': the subshell and sh are gone before anyone looks, the player stays
    // in the group (here also the session) the root leads.
    table.start(400, 100, 400, 400);
    ProcessTree tree(table, 400);
    table.start(401, 400);
    table.start(402, 401);
    table.exit(401);
    table.exit(400);
    EXPECT_TRUE(tree.contains(402));
    // A stranger's orphan in another group is not.
    table.start(310, 300);
    table.start(311, 310);
    table.exit(310);
    EXPECT_FALSE(tree.contains(311));
}

TEST_F(ProcessTreeTest, TheGroupOfAMemberThatLeadsOneCounts) {
    ProcessTree tree(table, 200);
    table.start(230, 200, 230);  // a member starts a group of its own
    tree.refresh();
    table.start(231, 230);
    table.start(232, 231);
    table.exit(231);
    EXPECT_TRUE(tree.contains(232));
}

TEST_F(ProcessTreeTest, AReusedPidIsNotAMember) {
    ProcessTree tree(table, 200);
    table.start(240, 200);
    tree.refresh();
    table.exit(240);
    table.start(240, 300);  // the pid again, for a stranger
    tree.refresh();
    EXPECT_FALSE(tree.contains(240));

    // The same for a group leader that is gone: a new process with its pid leads another group.
    table.start(250, 200, 250);
    tree.refresh();
    table.exit(250);
    table.start(250, 300, 250);
    table.start(251, 250);
    tree.refresh();
    EXPECT_FALSE(tree.contains(251));
}

TEST_F(ProcessTreeTest, ARefreshWithNothingStartedReadsOnlyTheCounter) {
    ProcessTree tree(table, 200);
    const int reads = table.reads;
    const int listings = table.listings;
    for (int i = 0; i < 10; ++i) tree.refresh();
    EXPECT_EQ(table.reads, reads);
    EXPECT_EQ(table.listings, listings);
    // A few new pids are probed one by one; a wrap-around lists everything.
    table.start(310, 200);
    tree.refresh();
    EXPECT_EQ(table.listings, listings);
    table.start(150, 200);
    tree.refresh();
    EXPECT_EQ(table.listings, listings + 1);
    table.exit(200);
    EXPECT_TRUE(tree.contains(310));
    EXPECT_TRUE(tree.contains(150));
}

TEST_F(ProcessTreeTest, ForgetsMembersThatAreGoneOnceTheyPileUp) {
    ProcessTree tree(table, 200);
    for (std::uint32_t pid = 1000; pid < 1500; ++pid) {
        table.start(pid, 200);
        tree.refresh();
        table.exit(pid);
    }
    EXPECT_LT(tree.memberCount(), 200u);
}

TEST(ParseStat, ReadsTheFieldsAfterTheLastParenthesis) {
    const std::string line =
        "4242 (a (b) c) S 17 4242 100 34816 4242 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 "
        "123456 789 18446744073709551615";
    const std::optional<ProcessInfo> info = parseStat(line.data(), line.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, 4242u);
    EXPECT_EQ(info->parent, 17u);
    EXPECT_EQ(info->group, 4242u);
    EXPECT_EQ(info->session, 100u);
    EXPECT_EQ(info->startTime, 987654u);
    for (const std::string bad : {"", "4242 (comm", "4242 (comm) S 17 4242", "x (c) S 1 1 1"}) {
        EXPECT_FALSE(parseStat(bad.data(), bad.size())) << bad;
    }
}

TEST(ProcTable, ReadsThisProcess) {
    ProcTable table;
    const std::optional<ProcessInfo> self = table.read(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));
    EXPECT_EQ(self->group, static_cast<std::uint32_t>(::getpgrp()));
    EXPECT_GE(table.lastPid(), 1u);
    // Read again from the file kept open: it tells a pid handed out since.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    EXPECT_GE(table.lastPid(), static_cast<std::uint32_t>(child));
    const std::vector<std::uint32_t> pids = table.list();
    EXPECT_NE(std::find(pids.begin(), pids.end(), self->pid), pids.end());
}

}  // namespace
}  // namespace pulse_backend
