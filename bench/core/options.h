// What the bench script asks of one run of the core benchmarks.
#pragma once

namespace bench {

struct Options {
    bool sweeps = false;         // the packet-size and polling-interval series for the plots
    double cpuSeconds = 10;      // capture time behind cpu.capture
    double memorySeconds = 10;   // capture time behind memory.noPoll
    int latencySamples = 5000;   // packets behind each latency figure
    int startStopSamples = 300;  // captures behind start and stop.whileWaiting
};

void registerBufferBenchmarks(const Options& options);
void registerCaptureBenchmarks(const Options& options);

}  // namespace bench
