// The sample buffer's costs: one packet appended below the cap and at it, beside a plain memcpy
// of the packet's bytes; and, for the plots, how both grow with packet size and polling interval.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "../../test/support/module_samples.h"
#include "options.h"
#include "samples/sample_buffer.h"
#include "support.h"

namespace bench {

namespace {

constexpr std::uint32_t kFramesOf10ms = 480;
constexpr std::size_t kBytesPerFrame = 4;
constexpr std::size_t kCapBytes = vrin::kMaxBufferedSamples * sizeof(std::int16_t);

void appendTone(const std::vector<std::uint8_t>& packet) {
    vrin::appendPacket(packet.data(), static_cast<std::uint32_t>(packet.size() / kBytesPerFrame),
                       false);
}

void fillToCap(const std::vector<std::uint8_t>& packet) {
    for (std::size_t filled = 0; filled < kCapBytes; filled += packet.size()) appendTone(packet);
}

// Appends packets and empties the buffer (storage kept) just before it would reach the cap.
void appendBelowCap(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> packet = tonePacket(frames);
    const std::size_t packetsBelowCap = kCapBytes / packet.size() - 1;
    vrin::clearSamples();
    std::size_t appended = 0;
    for (auto _ : state) {
        appendTone(packet);
        if (++appended == packetsBelowCap) {
            vrin::clearSamples();
            appended = 0;
        }
    }
    vrin::clearSamples();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}

// Every append moves the whole buffer: the price once JavaScript stops polling.
void appendAtCap(benchmark::State& state) {
    const std::vector<std::uint8_t> packet = tonePacket(static_cast<std::uint32_t>(state.range(0)));
    vrin::clearSamples();
    fillToCap(packet);
    for (auto _ : state) appendTone(packet);
    vrin::clearSamples();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}

void plainMemcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> from = tonePacket(static_cast<std::uint32_t>(bytes / 4));
    std::vector<std::uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One polling cycle of the core: the packets of one interval (10 ms each), then one take.
void pollCycle(benchmark::State& state) {
    const auto packetsPerPoll = static_cast<std::size_t>(state.range(0)) / 10;
    const std::vector<std::uint8_t> packet = tonePacket(kFramesOf10ms);
    vrin::clearSamples();
    for (auto _ : state) {
        for (std::size_t i = 0; i < packetsPerPoll; ++i) appendTone(packet);
        benchmark::DoNotOptimize(vrin::takeAllSamples());
    }
}

void registerRows() {
    benchmark::RegisterBenchmark("append.10ms", appendBelowCap)->Arg(kFramesOf10ms);
    benchmark::RegisterBenchmark("append.atCap", appendAtCap)->Arg(kFramesOf10ms);
    benchmark::RegisterBenchmark("floor.memcpy", plainMemcpy)->Arg(kFramesOf10ms * kBytesPerFrame);
}

void registerSweeps() {
    for (const int frames : {48, 120, 240, 480, 960, 1920, 4800}) {
        benchmark::RegisterBenchmark("sweep.append.belowCap", appendBelowCap)->Arg(frames);
        benchmark::RegisterBenchmark("sweep.append.atCap", appendAtCap)->Arg(frames);
        benchmark::RegisterBenchmark("sweep.memcpy", plainMemcpy)->Arg(frames * kBytesPerFrame);
    }
    for (const int pollMs : {10, 20, 50, 100, 200, 500, 1000, 2000, 3000, 5000}) {
        benchmark::RegisterBenchmark("sweep.poll", pollCycle)->Arg(pollMs);
    }
}

}  // namespace

void registerBufferBenchmarks(const Options& options) {
    registerRows();
    if (options.sweeps) registerSweeps();
}

}  // namespace bench
