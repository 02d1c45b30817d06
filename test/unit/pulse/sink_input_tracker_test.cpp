// Which sink inputs a capture records, told as events: from what the server says of its sink
// inputs, their clients and its sinks.
#include "sink_input_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace pulse_backend {
namespace {

using Kind = TrackerEvent::Kind;

constexpr std::uint32_t kMember = 100;    // a process of the tree
constexpr std::uint32_t kStranger = 200;  // one that is not

// The parts of an event that most checks compare. The monitor source is left out and checked on
// the event itself where it matters.
struct Told {
    Kind kind;
    std::uint32_t index;
    std::uint32_t sink;
    bool corked;
    bool started;
    bool operator==(const Told& other) const {
        return kind == other.kind && index == other.index && sink == other.sink &&
               corked == other.corked && started == other.started;
    }
};

// GoogleTest finds this by the namespace of Told and prints a mismatch with it, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Told& told) {
    return out << static_cast<int>(told.kind) << " " << told.index << " sink " << told.sink
               << (told.corked ? " corked" : "") << (told.started ? " started" : "");
}

std::vector<Told> told(const std::vector<TrackerEvent>& events) {
    std::vector<Told> out;
    for (const TrackerEvent& event : events) {
        out.push_back({event.kind, event.index, event.sink, event.corked, event.started});
    }
    return out;
}

// Without a process and with the default kNoIndex there is no client to ask either, so the tracker
// decides on an empty process id.
SinkInputFacts input(std::uint32_t index, std::uint32_t sink, bool corked,
                     std::optional<std::uint32_t> processId, std::uint32_t client = kNoIndex) {
    return SinkInputFacts{index, sink, corked, processId, client};
}

// An empty optional never equals a value, so an input of unknown process is outside the tree here.
SinkInputTracker treeTracker() {
    return SinkInputTracker([](std::optional<std::uint32_t> pid) { return pid == kMember; });
}

TEST(SinkInputTracker, TellsTheTreesInputsJoiningCorkedMovedAndLeaving) {
    SinkInputTracker tracker = treeTracker();
    std::vector<TrackerEvent> events;
    tracker.inputSeen(input(1, 0, false, kMember), events);
    tracker.inputSeen(input(2, 0, false, kStranger), events);
    tracker.inputSeen(input(3, 0, false, std::nullopt), events);  // the server's own: nobody's
    // Splits the inputs that were there already from those that start later: input 1 joins with
    // started false, input 4, seen after this, with true.
    tracker.firstListingDone();
    tracker.inputSeen(input(4, 0, true, kMember), events);
    tracker.inputSeen(input(1, 0, true, kMember), events);
    tracker.inputSeen(input(1, 1, true, kMember), events);
    // This sighting and the next yield one event between them, input 1 uncorked on sink 1. No move
    // to kNoIndex and back is told, and the later kLeft still names sink 1.
    tracker.inputSeen(input(1, kNoIndex, false, kMember), events);  // PipeWire: on no sink
    tracker.inputSeen(input(1, 1, false, kMember), events);         // nothing new
    // Neither a change nor the removal of an input that never joined is told.
    tracker.inputSeen(input(2, 0, true, kStranger), events);
    tracker.inputRemoved(2, events);
    tracker.inputRemoved(1, events);
    EXPECT_EQ(told(events), (std::vector<Told>{
                                {Kind::kJoined, 1, 0, false, false},
                                {Kind::kJoined, 4, 0, true, true},
                                {Kind::kCorked, 1, 0, true, false},
                                {Kind::kMoved, 1, 1, true, false},
                                {Kind::kCorked, 1, 1, false, false},
                                {Kind::kLeft, 1, 1, false, false},
                            }));
    EXPECT_EQ(tracker.sinkOf(4), 0u);
    EXPECT_FALSE(tracker.sinkOf(1));
}

// PipeWire's own players name their process on their client only; the answers come in the
// order asked, a failed one too.
TEST(SinkInputTracker, AnInputWithoutAProcessIsDecidedByItsClientsInTheOrderAsked) {
    SinkInputTracker tracker = treeTracker();
    std::vector<TrackerEvent> events;
    // The return value is the client to ask about. No event is told for the input until that
    // answer is in.
    EXPECT_EQ(tracker.inputSeen(input(1, 0, false, std::nullopt, 11), events), 11u);
    EXPECT_EQ(tracker.inputSeen(input(2, 0, false, std::nullopt, 12), events), 12u);
    EXPECT_EQ(tracker.inputSeen(input(3, 0, false, std::nullopt, 13), events), 13u);
    tracker.firstListingDone();
    // An answer names no input, so its place in the order is all that links them: this one is for
    // client 11 and input 1, the next for client 12 and input 2.
    tracker.clientAnswered(kStranger, events);
    tracker.clientAnswered(kMember, events);
    // A failed query has to be passed on too, since it uses up its turn; skipped, it would shift
    // later answers to the wrong inputs.
    tracker.clientAnswered(std::nullopt, events);  // the query failed
    // Input 2 has started false although its answer came after the first listing: what counts is
    // when the input was first seen.
    EXPECT_EQ(told(events), (std::vector<Told>{{Kind::kJoined, 2, 0, false, false}}));
}

TEST(SinkInputTracker, AllButTheTreeAndTheSinks) {
    // The opposite choice: an empty process id differs from kMember, so input 3, of unknown
    // process, joins here.
    SinkInputTracker tracker([](std::optional<std::uint32_t> pid) { return pid != kMember; });
    std::vector<TrackerEvent> events;
    tracker.sinkSeen(0, "null.monitor", events);
    // Seeing a known sink again, like removing one already gone below, adds no event. That leaves
    // four: the sink added, inputs 2 and 3 joined, the sink removed.
    tracker.sinkSeen(0, "null.monitor", events);
    tracker.inputSeen(input(1, 0, false, kMember), events);
    tracker.inputSeen(input(2, 0, false, kStranger), events);
    tracker.inputSeen(input(3, 0, false, std::nullopt), events);
    tracker.sinkRemoved(0, events);
    tracker.sinkRemoved(0, events);
    // Must stop the test on failure, as the lines below index up to events[3].
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, Kind::kSinkAdded);
    EXPECT_EQ(events[0].monitorSource, "null.monitor");
    EXPECT_EQ(told({events[1], events[2]}),
              (std::vector<Told>{{Kind::kJoined, 2, 0, false, false},
                                 {Kind::kJoined, 3, 0, false, false}}));
    EXPECT_EQ(events[3].kind, Kind::kSinkRemoved);
}

}  // namespace
}  // namespace pulse_backend
