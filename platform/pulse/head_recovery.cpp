#include "head_recovery.h"

#include <algorithm>

namespace pulse_backend {

void HeadSearch::hold(const float* samples, std::uint32_t frames, MixClock::time_point arrival,
                      MixClock::duration age) {
    Held piece{{}, arrival, age};
    if (samples != nullptr) {
        piece.samples.assign(samples, samples + std::size_t{frames} * channels_);
    } else {
        piece.samples.assign(std::size_t{frames} * channels_, 0.0f);
    }
    held_.push_back(std::move(piece));
}

// The head is taken once the sink's monitor has the new monitor's first frames; given up once
// it went past them, or stays silent.
std::optional<std::vector<HeadSearch::Piece>> HeadSearch::settle(const SinkHistory* history,
                                                                 MixClock::time_point now) {
    if (held_.empty()) return std::nullopt;
    const Held& first = held_.front();
    const std::uint32_t frames = framesOf(first);
    if (history == nullptr || !history->canFind(first.samples.data(), frames)) {
        return release(std::nullopt, now);
    }
    std::optional<SinkHistory::Head> head =
        history->headBefore(first.samples.data(), frames, firstPlayed());
    const bool passed = history->newest() > first.arrival - first.age + kWait;
    const bool waitedLongEnough = now - first.arrival > kWait;
    if (head || passed || waitedLongEnough) return release(std::move(head), now);
    return std::nullopt;
}

std::optional<std::pair<std::vector<HeadSearch::Piece>, std::vector<HeadSearch::Piece>>>
HeadSearch::settleTogether(HeadSearch& a, HeadSearch& b, const SinkHistory& history,
                           MixClock::time_point now) {
    if (a.held_.empty() || b.held_.empty()) return std::nullopt;
    const std::vector<float> aSamples = a.heldSamples();
    const std::vector<float> bSamples = b.heldSamples();
    std::optional<SinkHistory::TwoHeads> heads = history.headBeforeBoth(
        aSamples.data(), static_cast<std::uint32_t>(aSamples.size() / a.channels_), a.firstPlayed(),
        bSamples.data(), static_cast<std::uint32_t>(bSamples.size() / b.channels_),
        b.firstPlayed());
    if (!heads) return std::nullopt;
    // The sink's monitor places both as they are apart; either monitor's own clock may tell that
    // both were played earlier.
    const MixClock::duration early =
        std::min({MixClock::duration::zero(), a.firstPlayed() - heads->firstPlayed[0],
                  b.firstPlayed() - heads->firstPlayed[1]});
    heads->head.start += early;
    std::optional<SinkHistory::Head> aHead;
    std::optional<SinkHistory::Head> bHead;
    (heads->later == 0 ? aHead : bHead) = std::move(heads->head);
    std::vector<Piece> aPieces = a.releaseAt(std::move(aHead), heads->firstPlayed[0] + early, now);
    std::vector<Piece> bPieces = b.releaseAt(std::move(bHead), heads->firstPlayed[1] + early, now);
    return std::make_pair(std::move(aPieces), std::move(bPieces));
}

std::vector<HeadSearch::Piece> HeadSearch::giveUp(MixClock::time_point now) {
    return release(std::nullopt, now);
}

// The head is placed where the sink's monitor has it, and the first held piece follows on where
// it ends; the rest keep the ages they came with. A time known by when data arrived is never
// early, only late (a monitor read after a busy moment): where the new monitor's own clock puts
// its first frame earlier than the sink's, both go there.
std::vector<HeadSearch::Piece> HeadSearch::release(std::optional<SinkHistory::Head> head,
                                                   MixClock::time_point now) {
    std::optional<MixClock::time_point> firstPlayed;
    if (head) {
        const MixClock::time_point inSink = head->start + durationOfFrames(head->frames, rate_);
        const MixClock::duration early =
            std::min(MixClock::duration::zero(), this->firstPlayed() - inSink);
        head->start += early;
        firstPlayed = inSink + early;
    }
    return releaseAt(std::move(head), firstPlayed, now);
}

std::vector<HeadSearch::Piece> HeadSearch::releaseAt(
    std::optional<SinkHistory::Head> head, std::optional<MixClock::time_point> firstPlayed,
    MixClock::time_point now) {
    std::vector<Piece> pieces;
    std::vector<Held> held;
    held.swap(held_);
    if (head && head->frames > 0) {
        const MixClock::time_point headEnd = head->start + durationOfFrames(head->frames, rate_);
        pieces.push_back(Piece{std::move(head->samples), head->frames, now - headEnd});
    }
    for (std::size_t k = 0; k < held.size(); ++k) {
        Held& piece = held[k];
        const std::uint32_t frames = framesOf(piece);
        MixClock::duration age = piece.age + (now - piece.arrival);
        if (k == 0 && firstPlayed) age = now - (*firstPlayed + durationOfFrames(frames, rate_));
        pieces.push_back(Piece{std::move(piece.samples), frames, age});
    }
    return pieces;
}

std::vector<float> HeadSearch::heldSamples() const {
    std::vector<float> samples;
    for (const Held& piece : held_) {
        samples.insert(samples.end(), piece.samples.begin(), piece.samples.end());
    }
    return samples;
}

MixClock::time_point HeadSearch::firstPlayed() const {
    const Held& first = held_.front();
    return first.arrival - first.age - durationOfFrames(framesOf(first), rate_);
}

}  // namespace pulse_backend
