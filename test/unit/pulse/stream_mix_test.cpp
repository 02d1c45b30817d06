// The mix across streams, end to end through the timeline: streams that a simulated server plays
// and hands over in pieces, each with its own delivery delay, and where each of their frames
// lands in the capture. A frame of stream s carries 1 + its index on channel s.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "capture_timeline.h"

namespace pulse_backend {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPerMs = kRate / 1000;

struct Stream {
    int startMs = 0;             // its first frame is played then
    std::optional<int> endMs{};  // and its last before then; then it leaves
    std::uint32_t pieceFrames = 480;
    int delayMs = 2;  // from playing a piece's last frame to handing it over
    std::optional<std::pair<int, int>> stoppedMs{};  // plays nothing (its player stopped)
};

struct Scene {
    const char* name;
    std::vector<Stream> streams;                   // two at most: one a channel
    std::optional<std::pair<int, int>> stallMs{};  // the server hands nothing over
    int runMs = 1500;
    std::uint32_t lost = 0;  // frames of the streams that may be missing
};

// Plays the scene; for each stream, where each of its frames landed (-1: not there).
std::vector<std::vector<std::int64_t>> play(const Scene& scene, MixClock::time_point start,
                                            CaptureTimeline& timeline) {
    struct Playing {
        std::uint32_t played = 0;  // frames handed over so far
        std::vector<float> pending;
        bool added = false;
        bool gone = false;
    };
    std::vector<Playing> playing(scene.streams.size());
    std::vector<float> out;
    const auto collect = [&] {
        for (const MixedPacket& packet : timeline.takePackets()) {
            out.insert(out.end(), packet.samples.begin(), packet.samples.end());
        }
    };
    // A stream's frames played by ms: it plays from its start, stops while stopped, ends.
    const auto framesPlayedBy = [](const Stream& s, int ms) -> std::uint32_t {
        int until = s.endMs ? std::min(ms, *s.endMs) : ms;
        int playedMs = std::max(0, until - s.startMs);
        if (s.stoppedMs && until > s.stoppedMs->first) {
            playedMs -= std::min(until, s.stoppedMs->second) - s.stoppedMs->first;
        }
        return static_cast<std::uint32_t>(playedMs) * kPerMs;
    };
    for (int ms = 0; ms <= scene.runMs; ++ms) {
        const MixClock::time_point now = start + milliseconds(ms);
        const bool stalled =
            scene.stallMs && ms >= scene.stallMs->first && ms < scene.stallMs->second;
        for (std::size_t id = 0; id < scene.streams.size(); ++id) {
            const Stream& s = scene.streams[id];
            Playing& p = playing[id];
            if (!p.added && ms >= s.startMs) {
                timeline.addInput(static_cast<std::uint32_t>(id), false, now);
                p.added = true;
            }
            if (!p.added || p.gone || stalled) continue;
            // Whole pieces whose last frame was played delayMs ago or more, with their age.
            const std::uint32_t due = framesPlayedBy(s, ms - s.delayMs);
            while (p.played + s.pieceFrames <= due ||
                   (s.endMs && ms - s.delayMs >= *s.endMs && p.played < due)) {
                const std::uint32_t frames = std::min(s.pieceFrames, due - p.played);
                std::vector<float> samples(std::size_t{frames} * 2, 0.0f);
                for (std::uint32_t f = 0; f < frames; ++f) {
                    samples[2 * f + id] = static_cast<float>(p.played + f + 1);
                }
                p.played += frames;
                // When its last frame was played: the stream's own time of that frame.
                int lastMs = s.startMs + static_cast<int>(p.played / kPerMs);
                if (s.stoppedMs && lastMs > s.stoppedMs->first) {
                    lastMs += s.stoppedMs->second - s.stoppedMs->first;
                }
                timeline.append(static_cast<std::uint32_t>(id), samples.data(), frames, now,
                                now - (start + milliseconds(lastMs)));
            }
            if (s.endMs && ms - s.delayMs >= *s.endMs && p.played >= due) {
                timeline.removeInput(static_cast<std::uint32_t>(id), now);
                p.gone = true;
            }
        }
        if (ms % 10 == 0) timeline.tick(now);
        collect();
    }
    std::vector<std::vector<std::int64_t>> at(scene.streams.size());
    for (std::size_t id = 0; id < scene.streams.size(); ++id) {
        // What was played a while before the end is out by then.
        at[id].assign(framesPlayedBy(scene.streams[id], scene.runMs - 200), -1);
        for (std::size_t f = 0; f < out.size() / 2; ++f) {
            const float value = out[2 * f + id];
            if (value == 0) continue;
            const auto k = static_cast<std::size_t>(value) - 1;
            if (k < at[id].size() && at[id][k] < 0) at[id][k] = static_cast<std::int64_t>(f);
        }
    }
    return at;
}

TEST(StreamMix, EveryFrameOfEveryStreamLandsWhereItWasPlayed) {
    const Scene scenes[] = {
        {"two streams with different arrival times and ages", {{0, {}, 480, 2}, {0, {}, 1024, 25}}},
        {"a server that stalls: what it played meanwhile lies in the clock's silence",
         {{0, {}, 480, 2}},
         std::pair{400, 900},
         1500,
         400 * kPerMs},
        // The mix goes on without a stream that stops without a word, and cannot wait for the
        // first piece after it goes on again: that piece is lost, the rest is at its time.
        {"a stream that stops and resumes, beside one that plays on",
         {{0, {}, 480, 2}, {0, {}, 960, 5, std::pair{300, 700}}},
         {},
         1500,
         960},
        {"one that starts late", {{0, {}, 480, 2}, {300, {}, 960, 5}}},
        {"one that ends", {{0, 600, 480, 2}, {0, {}, 960, 5}}},
    };
    for (const Scene& scene : scenes) {
        const MixClock::time_point start = MixClock::now();
        CaptureTimeline timeline(CaptureFormat{kRate, 2, SampleFormat::kF32}, start,
                                 milliseconds(20));
        const std::vector<std::vector<std::int64_t>> at = play(scene, start, timeline);
        for (std::size_t id = 0; id < at.size(); ++id) {
            const Stream& s = scene.streams[id];
            std::uint32_t missing = 0;
            std::int64_t worst = 0;
            for (std::size_t k = 0; k < at[id].size(); ++k) {
                if (at[id][k] < 0) {
                    ++missing;
                    continue;
                }
                // Frame k of the stream was played at its start plus k, past a stop.
                std::int64_t playedAt =
                    s.startMs * std::int64_t{kPerMs} + static_cast<std::int64_t>(k);
                if (s.stoppedMs && playedAt >= s.stoppedMs->first * std::int64_t{kPerMs}) {
                    playedAt += (s.stoppedMs->second - s.stoppedMs->first) * std::int64_t{kPerMs};
                }
                const auto startFrame =
                    static_cast<std::int64_t>(signedFramesIn(timeline.startTime() - start, kRate));
                worst = std::max(worst, std::abs(at[id][k] + startFrame - playedAt));
            }
            EXPECT_LE(missing, scene.lost + (scene.lost > 0 ? s.pieceFrames : 0))
                << scene.name << ", stream " << id;
            EXPECT_LE(worst, 3 * kPerMs) << scene.name << ", stream " << id;
        }
    }
}

}  // namespace
}  // namespace pulse_backend
