/* Test helper: plays a counting signal (every frame, both channels: 1 + frame % 30000) through the
 * PulseAudio API for the given seconds, then exits. SIGUSR1 corks the stream (a pause, as a
 * player's pause button does), SIGUSR2 uncorks it; the counting goes on where it stopped.
 * Prints "playing" once the stream plays. */
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#define RATE 48000
/* Sample values run from 1 to 30000, so each fits a signed 16-bit sample and none is 0, the value
   of silence: frame 29999 carries 30000 and frame 30000 starts again at 1. */
#define PERIOD 30000

static pa_mainloop* loop;
static pa_stream* stream;
/* Next frame to write. It moves only when a block is handed over, so a cork leaves the count where
   it was. */
static unsigned long long frame;
static unsigned long long lastFrame;

static void drained(pa_stream* s, int success, void* unused);

static void writeFrames(pa_stream* s, size_t bytes, void* unused) {
    (void)unused;
    size_t frames = bytes / 4;
    /* Cuts the last block to what is left: at frame 143900 of 144000, a request for 480 frames
       yields 100. frame never passes lastFrame, so the subtraction cannot wrap. */
    if (frame + frames > lastFrame) frames = (size_t)(lastFrame - frame);
    if (frames == 0) {
        /* The server may ask for data again while the drain is pending; the static flag keeps it
           to one drain. */
        static int draining;
        if (!draining) pa_operation_unref(pa_stream_drain(s, drained, NULL));
        draining = 1;
        return;
    }
    int16_t* data = malloc(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        int16_t value = (int16_t)(1 + (frame + i) % PERIOD);
        data[2 * i] = value;
        data[2 * i + 1] = value;
    }
    /* Passing free hands the block to the library, which releases it once it is done with it. */
    pa_stream_write(s, data, frames * 4, free, 0, PA_SEEK_RELATIVE);
    frame += frames;
}

static void cork(pa_mainloop_api* api, pa_signal_event* event, int signal, void* unused) {
    (void)api, (void)event, (void)unused;
    /* The comparison gives 1 (cork) for SIGUSR1 and 0 (uncork) for SIGUSR2. This runs from the
       main loop, not inside the signal handler, so library calls are allowed here. */
    pa_operation_unref(pa_stream_cork(stream, signal == SIGUSR1, NULL, NULL));
}

static void streamState(pa_stream* s, void* unused) {
    (void)unused;
    switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            printf("playing\n");
            fflush(stdout);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            pa_mainloop_quit(loop, 1);
            break;
        default:
            break;
    }
}

static void drained(pa_stream* s, int success, void* unused) {
    (void)s, (void)success, (void)unused;
    pa_mainloop_quit(loop, 0);
}

static void contextState(pa_context* context, void* unused) {
    (void)unused;
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) pa_mainloop_quit(loop, 1);
    if (state != PA_CONTEXT_READY) return;
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, RATE, 2};
    stream = pa_stream_new(context, "counter", &spec, NULL);
    pa_stream_set_state_callback(stream, streamState, NULL);
    pa_stream_set_write_callback(stream, writeFrames, NULL);
    /* Only the target length is set, the rest is left to the server: 30000 µs is 1440 frames, or
       5760 bytes. */
    pa_buffer_attr attr = {(uint32_t)-1, (uint32_t)pa_usec_to_bytes(30000, &spec), (uint32_t)-1,
                           (uint32_t)-1, (uint32_t)-1};
    pa_stream_connect_playback(stream, NULL, &attr, PA_STREAM_ADJUST_LATENCY, NULL, NULL);
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3;
    lastFrame = (unsigned long long)(seconds * RATE);
    loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    /* Must come before the pa_signal_new calls, which rely on it. */
    pa_signal_init(api);
    pa_signal_new(SIGUSR1, cork, NULL);
    pa_signal_new(SIGUSR2, cork, NULL);
    pa_context* context = pa_context_new(api, "counter player");
    pa_context_set_state_callback(context, contextState, NULL);
    pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL);
    /* Replaced by the value given to pa_mainloop_quit: 0 after the drain, 1 when the context or
       stream fails or terminates. */
    int result = 1;
    pa_mainloop_run(loop, &result);
    return result;
}
