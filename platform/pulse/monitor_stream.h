// One record stream of the server's sound: a sink input's own monitor (the server takes the
// monitor of the sink the input plays on) or a sink's whole monitor source. Opens on the main
// loop, on the shared connection or on one of its own, hands its data on as pieces, each
// with how long ago its last frame was played, and is closed from anywhere on that loop, inside
// its own callbacks too: it then goes quiet, and its server objects are given back when the
// owner lets go of it, outside them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend_clock.h"
#include "capture_format.h"
#include "pulse_handles.h"

namespace pulse_backend {

class MonitorStream {
public:
    struct Target {
        std::optional<std::uint32_t> sinkInput;  // that input's monitor, on whatever sink
        std::string source;                      // else this monitor source, never moved
    };
    struct Callbacks {
        std::function<void()> readable;
        std::function<void()> ended;  // failed, killed or moved (PulseAudio kills it on a
                                      // move, PipeWire moves it once its input is gone)
    };

    // How old a piece is: by the server's timing, or by its arrival, the newest data played
    // as it came. PipeWire's timing of a new record stream wanders by milliseconds in its first
    // seconds, while it hands data on as soon as its graph has played it; with pieces that end
    // where the graph's quanta end, the arrival is the better measure.
    enum class Timing { kServer, kArrival };
    struct Pacing {
        std::uint32_t fragmentFrames;
        Timing timing;
        std::uint32_t quantumFrames = 0;  // by arrival: the graph's, as the data comes in
    };

    // Float stereo at the capture's rate; pieces of about fragmentFrames. On the given
    // connection, or on connection, a new one that it connects once that is ready. Null when
    // the server refuses the stream.
    static std::unique_ptr<MonitorStream> open(pa_context* context, const CaptureFormat& format,
                                               const Target& target, Pacing pacing,
                                               Callbacks callbacks);
    static std::unique_ptr<MonitorStream> openOnItsOwn(ContextPtr connection,
                                                       const CaptureFormat& format,
                                                       const Target& target, Pacing pacing,
                                                       Callbacks callbacks);
    ~MonitorStream();
    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    // Calls piece(samples, or nullptr for a hole; frames; age) for what the stream holds. After
    // a move by arrival, only what was played before it, once, and the stream ends.
    // Each piece is placed by when its last frame was played: how old the newest data is (by
    // arrival, new), and after it what still waits to be read. By the server's timing, a record
    // stream's latency counts from the oldest data not yet read, so the newest is younger by what
    // waits (PulseAudio takes the sink's latency off a monitor's, which leaves about nothing),
    // and the smallest age the stream has shown stands for it.
    template <typename Piece>
    void read(Piece&& piece);

    // Disconnected, no callback after this; safe inside the stream's own callbacks.
    void close();
    bool open() const { return !closed_; }

private:
    MonitorStream(const CaptureFormat& format, const Target& target, Pacing pacing,
                  Callbacks callbacks);
    bool connect(pa_context* context);
    static void readableCallback(pa_stream* stream, std::size_t bytes, void* self);
    static void stateCallback(pa_stream* stream, void* self);
    static void movedCallback(pa_stream* stream, void* self);
    static void connectionCallback(pa_context* context, void* self);
    // The stream's latency by the server's timing; none by arrival, or while the server has
    // not told it.
    std::optional<pa_usec_t> serverLatency() const;
    void ended();
    std::uint32_t framesBeforeMove(std::uint32_t frames, MixClock::duration age) const;

    ContextPtr connection_;  // its own, when it has one
    StreamPtr stream_;
    Target target_;
    Pacing pacing_;
    pa_sample_spec spec_;
    Callbacks callbacks_;
    std::optional<pa_usec_t> newestAge_;
    // PipeWire moves the monitor of an input that ends while the piece it fills holds the
    // input's tail: that piece, cut where the move was, is the last.
    std::optional<MixClock::time_point> movedAt_;
    bool tailTaken_ = false;
    bool closed_ = false;
};

template <typename Piece>
void MonitorStream::read(Piece&& piece) {
    if (closed_ || !stream_) return;
    pa_stream* stream = stream_.get();
    // Asked once: each call into the library costs a system call or two, many times a second.
    const std::size_t readable = pa_stream_readable_size(stream);
    if (readable == static_cast<std::size_t>(-1)) return;
    if (const std::optional<pa_usec_t> total = serverLatency()) {
        const pa_usec_t waiting = pa_bytes_to_usec(readable, &spec_);
        const pa_usec_t age = *total > waiting ? *total - waiting : 0;
        newestAge_ = std::min(newestAge_.value_or(age), age);
    }
    const pa_usec_t newest = newestAge_.value_or(0);
    const std::size_t bytesPerFrame = pa_frame_size(&spec_);
    for (std::size_t consumed = 0; consumed < readable && !closed_ && !tailTaken_;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        consumed += bytes;
        // No data with a size is a hole in the stream: silence of that length.
        const auto frames = static_cast<std::uint32_t>(bytes / bytesPerFrame);
        const std::size_t after = readable > consumed ? readable - consumed : 0;
        const MixClock::duration age =
            std::chrono::microseconds(newest + pa_bytes_to_usec(after, &spec_));
        if (movedAt_) {
            const std::uint32_t kept = framesBeforeMove(frames, age);
            tailTaken_ = true;
            if (kept > 0) {
                piece(static_cast<const float*>(data), kept,
                      age + durationOfFrames(frames - kept, spec_.rate));
            }
        } else {
            piece(static_cast<const float*>(data), frames, age);
        }
        if (!closed_) pa_stream_drop(stream);
    }
}

}  // namespace pulse_backend
