// Which of the server's sink inputs a capture records: those of the process tree, or all but
// those. Fed with what the server says of its sink inputs and sinks, it reports what changed as
// small events: an input joined, moved to another sink, was corked or uncorked, left; a sink was
// added or removed. Pure logic, driven by the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pulse_backend {

constexpr std::uint32_t kNoIndex = UINT32_MAX;  // PA_INVALID_INDEX

// What the server said of a sink input.
struct SinkInputFacts {
    std::uint32_t index = kNoIndex;
    std::uint32_t sink = kNoIndex;  // none on PipeWire while it is not linked yet
    bool corked = false;
    std::optional<std::uint32_t> processId;  // its own
    std::uint32_t client = kNoIndex;         // whose process id stands for a missing own one
    // PipeWire: the latency its node asks of the graph, in seconds as a fraction.
    std::optional<double> nodeLatency{};
};

struct TrackerEvent {
    enum class Kind { kJoined, kMoved, kCorked, kLeft, kSinkAdded, kSinkRemoved };
    Kind kind;
    std::uint32_t index;  // the sink input's, or the sink's
    std::uint32_t sink = kNoIndex;
    bool corked = false;
    // Joined: it started while the capture ran (it was not in the first listing).
    bool started = false;
    std::string monitorSource{};          // of an added sink
    std::optional<double> nodeLatency{};  // of a joining input
};

class SinkInputTracker {
public:
    // Whether a stream of that process (none known: nobody's) is recorded.
    using Wanted = std::function<bool(std::optional<std::uint32_t> processId)>;

    explicit SinkInputTracker(Wanted wanted) : wanted_(std::move(wanted)) {}

    // A sink input, new or changed. An input that names no process of its own is decided by its
    // client's: the answer is the client to ask about, and clientAnswered follows, in the order
    // asked (PipeWire's own clients, pw-play, mpv, give their pid to the client only).
    std::optional<std::uint32_t> inputSeen(const SinkInputFacts& facts,
                                           std::vector<TrackerEvent>& events);
    void clientAnswered(std::optional<std::uint32_t> processId, std::vector<TrackerEvent>& events);
    void inputRemoved(std::uint32_t index, std::vector<TrackerEvent>& events);
    void sinkSeen(std::uint32_t index, const std::string& monitorSource,
                  std::vector<TrackerEvent>& events);
    void sinkRemoved(std::uint32_t index, std::vector<TrackerEvent>& events);
    // Inputs met after the first listing started during the capture.
    void firstListingDone() { listed_ = true; }

    // The sink a recorded input plays on, as last told.
    std::optional<std::uint32_t> sinkOf(std::uint32_t sinkInput) const;

private:
    struct Tracked {
        std::uint32_t sink;
        bool corked;
    };
    struct Waiting {
        SinkInputFacts facts;
        bool started;
    };

    void decide(const Waiting& waiting, std::optional<std::uint32_t> processId,
                std::vector<TrackerEvent>& events);
    void changed(Tracked& tracked, const SinkInputFacts& facts, std::vector<TrackerEvent>& events);

    Wanted wanted_;
    std::map<std::uint32_t, Tracked> tracked_;  // recorded inputs
    std::set<std::uint32_t> strangers_;         // inputs seen not to be recorded
    std::set<std::uint32_t> sinks_;
    std::deque<Waiting> waiting_;  // for their clients' answers, in the order asked
    bool listed_ = false;
};

}  // namespace pulse_backend
