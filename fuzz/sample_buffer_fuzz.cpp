// The sample buffer against a model of "the newest kMaxBufferedSamples samples": random
// appends (silent or not, of any size), clears and hand-overs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "../test/support/module_samples.h"
#include "capture/capture_state.h"
#include "samples/sample_buffer.h"

namespace {

constexpr std::uint32_t kFramesOf100Ms = 4800;
constexpr std::uint32_t kMaxFramesPerAppend = 100000;  // beyond the cap in one packet

// The counter runs on through takes and clears, so samples that were lost, repeated or shifted
// show up as a mismatch with the model.
struct Model {
    std::deque<std::int16_t> samples;
    std::int16_t next = 1;

    void append(const std::vector<std::int16_t>& packet) {
        samples.insert(samples.end(), packet.begin(), packet.end());
        // Trimming after the insert lets a packet larger than the cap push out everything older
        // and then its own beginning. When the model is full, 128 new samples drop the oldest 128.
        if (samples.size() > vrin::kMaxBufferedSamples) {
            samples.erase(samples.begin(), samples.end() - vrin::kMaxBufferedSamples);
        }
    }
};

void check(bool holds) {
    // A trap reaches the fuzzer as a crash in every build, which an assert would not do under
    // NDEBUG.
    if (!holds) __builtin_trap();
}

std::size_t bufferedNow() {
    return vrin::captureState.samples().sizeBytes() / sizeof(std::int16_t);
}

// Counting samples, handed over at an odd address as the engine may do.
void appendAudible(Model& model, std::uint32_t frames) {
    std::vector<std::int16_t> packet(static_cast<std::size_t>(frames) * vrin::kSamplesPerFrame);
    for (auto& sample : packet) sample = model.next++;
    std::vector<std::uint8_t> bytes(packet.size() * sizeof(std::int16_t) + 1);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!packet.empty()) {
        std::memcpy(bytes.data() + 1, packet.data(), packet.size() * sizeof(std::int16_t));
    }
    vrin::appendPacket(bytes.data() + 1, frames, false);
    model.append(packet);
}

// Silent packets carry garbage that must not be copied.
void appendSilent(Model& model, std::uint32_t frames) {
    std::vector<std::uint8_t> garbage(static_cast<std::size_t>(frames) * 4, 0xA5);
    vrin::appendPacket(garbage.data(), frames, true);
    // Four bytes per frame are two samples: 100 silent frames must read back as 200 zeros.
    model.append(std::vector<std::int16_t>(garbage.size() / 2, 0));
}

void takeAndCompare(Model& model) {
    const std::vector<std::int16_t> taken = vrin::takeAllSamples();
    // The sizes come first because std::equal below takes the model's length on trust.
    check(taken.size() == model.samples.size());
    check(std::equal(taken.begin(), taken.end(), model.samples.begin()));
    model.samples.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Model model;
    // The module's buffer outlives a run, so each input has to start by emptying it to match the
    // new model.
    vrin::clearSamples();
    while (input.remaining_bytes() > 0) {
        // The choice itself uses up input, so the loop ends even when the chosen step consumes
        // none.
        switch (input.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: appendAudible(model, input.ConsumeIntegralInRange<std::uint32_t>(0, 64)); break;
            case 1:
                appendAudible(model,
                              input.ConsumeIntegralInRange<std::uint32_t>(0, kFramesOf100Ms));
                break;
            case 2:
                appendSilent(model, input.ConsumeIntegralInRange<std::uint32_t>(0, kFramesOf100Ms));
                break;
            case 3:
                appendAudible(model, input.ConsumeIntegralInRange<std::uint32_t>(
                                         kFramesOf100Ms, kMaxFramesPerAppend));
                break;
            case 4:
                vrin::clearSamples();
                model.samples.clear();
                break;
            case 5: takeAndCompare(model); break;
        }
        check(bufferedNow() <= vrin::kMaxBufferedSamples);
    }
    // Compares what is left, so that inputs which never chose a take are checked too; the second
    // take must then find nothing.
    takeAndCompare(model);
    check(vrin::takeAllSamples().empty());
    return 0;
}
