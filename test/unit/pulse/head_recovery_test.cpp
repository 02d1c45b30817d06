// A new stream's head on PipeWire: held data and the sink's history in, pieces out.
#include "head_recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace pulse_backend {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 48000;

// Stereo frames of a stream from frame `from` on: no two stretches alike.
std::vector<float> streamFrames(std::uint32_t from, std::uint32_t count, float scale = 1) {
    std::vector<float> samples;
    for (std::uint32_t f = from; f < from + count; ++f) {
        samples.push_back(scale * static_cast<float>(f + 1) / 100000.0f);
        samples.push_back(-scale * static_cast<float>(f + 1) / 100000.0f);
    }
    return samples;
}

std::vector<float> joined(const std::vector<HeadSearch::Piece>& pieces) {
    std::vector<float> all;
    for (const HeadSearch::Piece& piece : pieces) {
        all.insert(all.end(), piece.samples.begin(), piece.samples.end());
    }
    return all;
}

// The sink played 100 ms of silence, then a stream from `start` on; its own monitor was linked
// 600 frames late and delivers its first 480 frames as they are played.
struct Scene {
    MixClock::time_point start = MixClock::now() + milliseconds(100);
    SinkHistory history{2, kRate, kRate / 4};
    HeadSearch search{2, kRate};

    void sinkHears(const std::vector<float>& samples, MixClock::time_point lastPlayed) {
        history.append(samples.data(), static_cast<std::uint32_t>(samples.size() / 2), lastPlayed);
    }
    MixClock::time_point at(std::uint32_t frame) const {
        return start + durationOfFrames(frame, kRate);
    }
    void firstDataArrives() {
        const std::vector<float> first = streamFrames(600, 480);
        search.hold(first.data(), 480, at(1080), MixClock::duration::zero());
    }
};

TEST(HeadSearch, HandsOnTheHeadFoundInTheSinksHistoryOrTheHeldDataAloneOnceThatIsClear) {
    enum class End { kSettle, kSinkLost, kGiveUp };
    struct Case {
        const char* name;
        std::function<void(Scene&)> sinkPlays;
        End end;
        MixClock::duration after;  // the first data's arrival
        bool headFound;
    };
    const auto quietThenStream = [](Scene& s) {
        s.sinkHears(std::vector<float>(2 * 4800, 0.0f), s.start);
        s.sinkHears(streamFrames(0, 1080), s.at(1080));
    };
    // The sink's monitor read 15 ms late, after a busy moment: its times are late too.
    const auto quietThenStreamReadLate = [](Scene& s) {
        s.sinkHears(std::vector<float>(2 * 4800, 0.0f), s.start + milliseconds(15));
        s.sinkHears(streamFrames(0, 1080), s.at(1080) + milliseconds(15));
    };
    const auto quietOnly = [](Scene& s) {
        s.sinkHears(std::vector<float>(2 * 4800, 0.0f), s.start);
    };
    // Another input's sound mixed with the stream's: no frame of it is found as it was.
    const auto busy = [](Scene& s) {
        s.sinkHears(streamFrames(50000, 4800, 3), s.start);
        std::vector<float> both = streamFrames(0, 1080);
        const std::vector<float> other = streamFrames(54800, 1080, 3);
        for (std::size_t i = 0; i < both.size(); ++i) both[i] += other[i];
        s.sinkHears(both, s.at(1080));
    };
    const Case cases[] = {
        {"a head found", quietThenStream, End::kSettle, {}, true},
        {"a head found, placed by the new monitor's clock, the earlier",
         quietThenStreamReadLate,
         End::kSettle,
         {},
         true},
        {"given up after its wait", quietOnly, End::kSettle, HeadSearch::kWait + milliseconds(1),
         false},
        {"the sink lost while data is held", quietThenStream, End::kSinkLost, {}, false},
        {"the input moved while held", quietThenStream, End::kGiveUp, {}, false},
        {"the sink busy with another input", busy, End::kSettle,
         HeadSearch::kWait + milliseconds(1), false},
    };
    for (const Case& c : cases) {
        Scene scene;
        c.sinkPlays(scene);
        scene.firstDataArrives();
        const MixClock::time_point now = scene.at(1080) + c.after;
        if (c.after > MixClock::duration::zero()) {
            EXPECT_FALSE(scene.search.settle(&scene.history, now - c.after)) << c.name;
        }
        std::optional<std::vector<HeadSearch::Piece>> pieces;
        switch (c.end) {
            case End::kSettle: pieces = scene.search.settle(&scene.history, now); break;
            case End::kSinkLost: pieces = scene.search.settle(nullptr, now); break;
            case End::kGiveUp: pieces = scene.search.giveUp(now); break;
        }
        ASSERT_TRUE(pieces) << c.name;
        EXPECT_FALSE(scene.search.holding()) << c.name;
        const std::vector<float> expected =
            c.headFound ? streamFrames(0, 1080) : streamFrames(600, 480);
        EXPECT_EQ(joined(*pieces), expected) << c.name;
        // The last frame handed on was played when the held data's was.
        EXPECT_LT(std::chrono::abs(now - pieces->back().age - scene.at(1080)),
                  std::chrono::microseconds(50))
            << c.name;
        if (c.headFound) {
            ASSERT_EQ(pieces->size(), 2u);
            EXPECT_EQ(pieces->front().frames, 600u);
            // The head ends where the held data begins.
            EXPECT_LT(std::chrono::abs(pieces->front().age - durationOfFrames(480, kRate)),
                      std::chrono::microseconds(50));
        }
    }
}

// Two streams that start 100 frames apart on a sink after 100 ms of silence; the first one's
// monitor is linked 600 frames late, the second's in time. Samples are whole steps of s16, as a
// server sums them exactly.
struct TwoStreams {
    MixClock::time_point start = MixClock::now() + milliseconds(100);
    SinkHistory history{2, kRate, kRate / 4};
    HeadSearch first{2, kRate};
    HeadSearch second{2, kRate};

    static std::vector<float> firstFrames(std::uint32_t from, std::uint32_t count) {
        return steps(from, count, [](std::uint32_t f) { return noise(f, 1) + 1; });
    }
    static std::vector<float> secondFrames(std::uint32_t from, std::uint32_t count,
                                           std::uint32_t period = 0) {
        return steps(from, count, [period](std::uint32_t f) {
            return noise(period != 0 ? f % period : f, 2) - 5;
        });
    }
    // No stretch like another, and no two streams whose sum is alike when shifted.
    static int noise(std::uint32_t f, std::uint32_t seed) {
        const std::uint32_t hashed = (f + 1) * 2654435761u ^ seed * 40503u;
        return static_cast<int>((hashed >> 16) % 8000) - 4000;
    }
    template <typename Value>
    static std::vector<float> steps(std::uint32_t from, std::uint32_t count, Value value) {
        std::vector<float> samples;
        for (std::uint32_t f = from; f < from + count; ++f) {
            samples.push_back(static_cast<float>(value(f)) / 32768.0f);
            samples.push_back(static_cast<float>(value(f) / 2) / 32768.0f);
        }
        return samples;
    }
    MixClock::time_point at(std::uint32_t frame) const {
        return start + durationOfFrames(frame, kRate);
    }
    // The sink's frames from the first stream's start: both summed, the other sound's too.
    void sinkPlays(std::uint32_t secondPeriod, const std::vector<float>& more,
                   MixClock::duration late) {
        history.append(std::vector<float>(2 * 4800, 0.0f).data(), 4800, start + late);
        std::vector<float> sum = firstFrames(0, 2048);
        const std::vector<float> second = secondFrames(0, 1948, secondPeriod);
        for (std::size_t i = 0; i < second.size(); ++i) sum[200 + i] += second[i];
        for (std::size_t i = 0; i < more.size() && i < sum.size(); ++i) sum[i] += more[i];
        history.append(sum.data(), 2048, at(2048) + late);
    }
    // Each monitor's first 1024 frames arrive as their last is played.
    void monitorsDeliver(std::uint32_t secondPeriod) {
        const std::vector<float> a = firstFrames(600, 1024);
        first.hold(a.data(), 1024, at(1624), MixClock::duration::zero());
        const std::vector<float> b = secondFrames(0, 1024, secondPeriod);
        second.hold(b.data(), 1024, at(1124), MixClock::duration::zero());
    }
};

TEST(HeadSearch, TwoStreamsThatStartTogetherArePlacedByTheirSumAndTheLateOneGetsItsHead) {
    struct Case {
        const char* name;
        std::uint32_t secondPeriod;   // the second stream a tone of this period
        bool otherSound;              // a third sound, that no monitor heard, on the sink
        MixClock::duration sinkLate;  // the sink's monitor read late
        bool found;
    };
    const Case cases[] = {
        {"found", 0, false, {}, true},
        {"found, placed by the monitors' clocks, the earlier", 0, false, milliseconds(12), true},
        {"a tone that repeats within the window: no place is certain", 48, false, {}, false},
        {"another sound on the sink", 0, true, {}, false},
    };
    for (const Case& c : cases) {
        TwoStreams scene;
        scene.sinkPlays(c.secondPeriod,
                        c.otherSound ? TwoStreams::secondFrames(30000, 2048) : std::vector<float>{},
                        c.sinkLate);
        scene.monitorsDeliver(c.secondPeriod);
        const MixClock::time_point now = scene.at(2048);
        const auto pieces =
            HeadSearch::settleTogether(scene.first, scene.second, scene.history, now);
        ASSERT_EQ(pieces.has_value(), c.found) << c.name;
        if (!pieces) {
            EXPECT_TRUE(scene.first.holding() && scene.second.holding()) << c.name;
            continue;
        }
        EXPECT_FALSE(scene.first.holding() || scene.second.holding());
        // The late one whole from its first frame, its head where the sink played it; the other
        // as its monitor heard it, where the sink has it.
        EXPECT_EQ(joined(pieces->first), TwoStreams::firstFrames(0, 1624));
        EXPECT_LT(std::chrono::abs(now - pieces->first.front().age - scene.at(600)),
                  std::chrono::microseconds(50));
        EXPECT_LT(std::chrono::abs(now - pieces->first.back().age - scene.at(1624)),
                  std::chrono::microseconds(50));
        EXPECT_EQ(joined(pieces->second), TwoStreams::secondFrames(0, 1024));
        EXPECT_LT(std::chrono::abs(now - pieces->second.front().age - scene.at(1124)),
                  std::chrono::microseconds(50));
    }
}

}  // namespace
}  // namespace pulse_backend
