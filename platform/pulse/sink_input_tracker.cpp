/*
 * Sorts the server's sink inputs into recorded ones, whose changes become events, and strangers,
 * which are remembered only to be passed over. A new input that names a process, or has no client
 * to ask, is decided at once. The others queue up, and answers are matched to them by order alone,
 * so the caller owes exactly one answer for each client index returned. Events are appended to the
 * caller's list when the stored state changes, so a repeated fact adds nothing.
 */
#include "sink_input_tracker.h"

namespace pulse_backend {

std::optional<std::uint32_t> SinkInputTracker::inputSeen(const SinkInputFacts& facts,
                                                         std::vector<TrackerEvent>& events) {
    auto known = tracked_.find(facts.index);
    if (known != tracked_.end()) {
        changed(known->second, facts, events);
        return std::nullopt;
    }
    // A stranger is not judged again, whatever its new facts say, until inputRemoved forgets it.
    if (strangers_.count(facts.index) != 0) return std::nullopt;
    // listed_ is read now, not when the answer comes: an input of the first listing whose client
    // answers after firstListingDone still counts as not started during the capture.
    const Waiting waiting{facts, listed_};
    if (facts.processId || facts.client == kNoIndex) {
        decide(waiting, facts.processId, events);
        return std::nullopt;
    }
    waiting_.push_back(waiting);
    return facts.client;
}

// A failed query answers too: its input is then nobody's.
void SinkInputTracker::clientAnswered(std::optional<std::uint32_t> processId,
                                      std::vector<TrackerEvent>& events) {
    if (waiting_.empty()) return;
    const Waiting waiting = waiting_.front();
    waiting_.pop_front();
    decide(waiting, processId, events);
}

void SinkInputTracker::decide(const Waiting& waiting, std::optional<std::uint32_t> processId,
                              std::vector<TrackerEvent>& events) {
    const SinkInputFacts& facts = waiting.facts;
    // An input reported twice before its answer waits twice. The first answer settles it, and the
    // second must not make it join again.
    if (tracked_.count(facts.index) != 0 || strangers_.count(facts.index) != 0) return;
    if (!wanted_(processId)) {
        strangers_.insert(facts.index);
        return;
    }
    tracked_[facts.index] = Tracked{facts.sink, facts.corked};
    events.push_back({TrackerEvent::Kind::kJoined,
                      facts.index,
                      facts.sink,
                      facts.corked,
                      waiting.started,
                      {},
                      facts.nodeLatency});
}

// Corked or not, and the sink it plays on; on PipeWire a corked input may be on no sink, and
// is then still where it was.
void SinkInputTracker::changed(Tracked& tracked, const SinkInputFacts& facts,
                               std::vector<TrackerEvent>& events) {
    if (facts.corked != tracked.corked) {
        tracked.corked = facts.corked;
        // Carries the sink known so far. When both change at once, this event names the old sink,
        // and the move that follows names the new one with the new corked state.
        events.push_back({TrackerEvent::Kind::kCorked, facts.index, tracked.sink, facts.corked});
    }
    if (facts.sink != kNoIndex && facts.sink != tracked.sink) {
        tracked.sink = facts.sink;
        events.push_back({TrackerEvent::Kind::kMoved, facts.index, facts.sink, tracked.corked});
    }
}

void SinkInputTracker::inputRemoved(std::uint32_t index, std::vector<TrackerEvent>& events) {
    // Forgotten on both sides, so an index the server uses again is decided afresh.
    strangers_.erase(index);
    auto known = tracked_.find(index);
    if (known == tracked_.end()) return;
    const std::uint32_t sink = known->second.sink;
    tracked_.erase(known);
    events.push_back({TrackerEvent::Kind::kLeft, index, sink});
}

void SinkInputTracker::sinkSeen(std::uint32_t index, const std::string& monitorSource,
                                std::vector<TrackerEvent>& events) {
    // A sink already known adds no event, and the monitor source given with the repeat is ignored.
    if (!sinks_.insert(index).second) return;
    events.push_back({TrackerEvent::Kind::kSinkAdded, index, index, false, false, monitorSource});
}

void SinkInputTracker::sinkRemoved(std::uint32_t index, std::vector<TrackerEvent>& events) {
    if (sinks_.erase(index) == 0) return;
    events.push_back({TrackerEvent::Kind::kSinkRemoved, index, index});
}

std::optional<std::uint32_t> SinkInputTracker::sinkOf(std::uint32_t sinkInput) const {
    auto known = tracked_.find(sinkInput);
    if (known == tracked_.end()) return std::nullopt;
    return known->second.sink;
}

}  // namespace pulse_backend
