// One monitor stream of a sink input, with the buffering and flags given, read as the engine
// reads (libpulse's threaded main loop, peek and drop, the latency asked on each read), for a
// while; then what the server granted and how often data came, as one JSON line.
//   monitor_probe --sink-input N [--seconds S] [--fragsize-ms F] [--maxlength-ms M]
//     [--adjust 0|1] [--early 0|1] [--timing 0|1] [--query 0|1] [--float 0|1]
// A negative size asks for the server's default.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// A sink input must be given: main refuses to run while it is still PA_INVALID_INDEX.
struct Request {
    std::uint32_t sinkInput = PA_INVALID_INDEX;
    double seconds = 10;
    int fragsizeMs = 10;
    int maxlengthMs = -1;
    bool adjustLatency = true;
    bool earlyRequests = false;
    bool timingUpdates = true;
    bool latencyQuery = true;
    bool floatSamples = true;
};

// Shared by two threads: the main loop's thread sets the stream and counts in the callbacks, and
// main reads the result under the loop's lock. The request is filled in before that thread exists.
struct Probe {
    Request request;
    pa_sample_spec spec{};
    pa_stream* stream = nullptr;
    long callbacks = 0;
    long pieces = 0;
    long bytes = 0;
};

// Reads the arguments as name and value pairs. An unknown name is passed over together with its
// value, and a last name without a value is not read.
Request requestFrom(int argc, char** argv) {
    Request request;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        const bool on = std::atoi(value) != 0;
        if (name == "--sink-input") request.sinkInput = std::strtoul(value, nullptr, 10);
        if (name == "--seconds") request.seconds = std::atof(value);
        if (name == "--fragsize-ms") request.fragsizeMs = std::atoi(value);
        if (name == "--maxlength-ms") request.maxlengthMs = std::atoi(value);
        if (name == "--adjust") request.adjustLatency = on;
        if (name == "--early") request.earlyRequests = on;
        if (name == "--timing") request.timingUpdates = on;
        if (name == "--query") request.latencyQuery = on;
        if (name == "--float") request.floatSamples = on;
    }
    return request;
}

std::uint32_t bytesOf(int ms, const pa_sample_spec& spec) {
    // All bits set is how PulseAudio is told to choose the size itself. Otherwise 10 ms of stereo
    // float at 48000 Hz becomes 480 frames of 8 bytes, 3840 in all.
    if (ms < 0) return static_cast<std::uint32_t>(-1);
    return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * 1000, &spec));
}

void readable(pa_stream* stream, std::size_t, void* self) {
    auto* probe = static_cast<Probe*>(self);
    ++probe->callbacks;
    // Read once, so the loop below ends after what was waiting when the callback began.
    const std::size_t waiting = pa_stream_readable_size(stream);
    if (probe->request.latencyQuery) {
        pa_usec_t latency = 0;
        int negative = 0;
        // The answer is thrown away: the call is here for the work it causes on each read.
        pa_stream_get_latency(stream, &latency, &negative);
    }
    for (std::size_t consumed = 0; consumed < waiting;) {
        const void* data = nullptr;
        std::size_t size = 0;
        // A size of 0 means that nothing is queued, and then there is nothing to drop. A hole in
        // the stream has null data but a size, so it is counted and dropped like any other piece.
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
        consumed += size;
        probe->bytes += static_cast<long>(size);
        ++probe->pieces;
        // Without the drop, the next peek would return the same piece again.
        pa_stream_drop(stream);
    }
}

pa_stream_flags_t flagsOf(const Request& request) {
    unsigned flags = 0;
    if (request.adjustLatency) flags |= PA_STREAM_ADJUST_LATENCY;
    if (request.earlyRequests) flags |= PA_STREAM_EARLY_REQUESTS;
    // With these two flags libpulse keeps its timing fresh by itself and interpolates between
    // updates, so a latency query need not wait for the server.
    if (request.timingUpdates) flags |= PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
    return static_cast<pa_stream_flags_t>(flags);
}

void connectMonitor(pa_context* context, Probe& probe) {
    const Request& request = probe.request;
    probe.spec = {request.floatSamples ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE, 48000, 2};
    probe.stream = pa_stream_new(context, "monitor probe", &probe.spec, nullptr);
    // This has to come before the connect: it narrows the recording from a whole monitor source to
    // one sink input.
    pa_stream_set_monitor_stream(probe.stream, request.sinkInput);
    pa_stream_set_read_callback(probe.stream, readable, &probe);
    pa_buffer_attr buffering{};
    buffering.maxlength = bytesOf(request.maxlengthMs, probe.spec);
    // These three matter only for playback; a record stream goes by maxlength and fragsize.
    buffering.tlength = buffering.prebuf = buffering.minreq = static_cast<std::uint32_t>(-1);
    buffering.fragsize = bytesOf(request.fragsizeMs, probe.spec);
    pa_stream_connect_record(probe.stream, nullptr, &buffering, flagsOf(request));
}

// Runs for each change of state, but a stream can only be created once the context is ready. If
// that never happens, the stream stays null and the report shows zero counts.
void contextChanged(pa_context* context, void* self) {
    if (pa_context_get_state(context) == PA_CONTEXT_READY)
        connectMonitor(context, *static_cast<Probe*>(self));
}

void report(const Probe& probe) {
    std::printf("{\"callbacks\":%ld,\"pieces\":%ld,\"bytes\":%ld", probe.callbacks, probe.pieces,
                probe.bytes);
    const pa_buffer_attr* granted =
        probe.stream != nullptr ? pa_stream_get_buffer_attr(probe.stream) : nullptr;
    // Without a stream that got as far as ready there are no granted sizes; the two fields are
    // then left out and the line is still complete JSON.
    if (granted != nullptr) {
        // Stereo float at 48000 Hz has 384 bytes per millisecond, so a granted fragsize of 3840
        // prints as 10.0.
        const double bytesPerMs = static_cast<double>(pa_usec_to_bytes(1000, &probe.spec));
        std::printf(",\"fragsizeMs\":%.1f,\"maxlengthMs\":%.0f", granted->fragsize / bytesPerMs,
                    granted->maxlength / bytesPerMs);
    }
    std::printf("}\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Probe probe;
    probe.request = requestFrom(argc, argv);
    if (probe.request.sinkInput == PA_INVALID_INDEX) {
        std::fprintf(stderr, "monitor_probe: --sink-input is required\n");
        return 2;
    }
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "monitor probe");
    // Set before the connect and the loop's start, so that no change of state is missed.
    pa_context_set_state_callback(context, contextChanged, &probe);
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    // From here on the callbacks run on the loop's own thread, and main may touch the probe or the
    // stream only under the loop's lock.
    pa_threaded_mainloop_start(loop);
    std::this_thread::sleep_for(std::chrono::duration<double>(probe.request.seconds));
    pa_threaded_mainloop_lock(loop);
    report(probe);
    pa_threaded_mainloop_unlock(loop);
    // The server forgets the stream with the connection; nothing else is left to tidy.
    std::_Exit(0);
}
