// The core benchmarks: Google Benchmark's flags, plus a few of our own that the bench script
// passes (--vrin-sweeps, --vrin-cpu-seconds=, --vrin-memory-seconds=, --vrin-latency-samples=,
// --vrin-start-stop-samples=).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "options.h"

namespace {

bool readOption(std::string_view argument, std::string_view name, double& value) {
    if (argument.substr(0, name.size()) != name) return false;
    value = std::atof(argument.substr(name.size()).data());
    return true;
}

bool readOption(std::string_view argument, std::string_view name, int& value) {
    double read = 0;
    if (!readOption(argument, name, read)) return false;
    value = static_cast<int>(read);
    return true;
}

// Takes our options out of argv, so that Google Benchmark sees only its own.
bench::Options takeOptions(int& argc, char** argv) {
    bench::Options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool ours =
            readOption(argument, "--vrin-cpu-seconds=", options.cpuSeconds) ||
            readOption(argument, "--vrin-memory-seconds=", options.memorySeconds) ||
            readOption(argument, "--vrin-latency-samples=", options.latencySamples) ||
            readOption(argument, "--vrin-start-stop-samples=", options.startStopSamples) ||
            (argument == "--vrin-sweeps" && (options.sweeps = true));
        if (!ours) argv[kept++] = argv[i];
    }
    argc = kept;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = takeOptions(argc, argv);
    bench::registerBufferBenchmarks(options);
    bench::registerCaptureBenchmarks(options);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
