/* A player the tests can pause: plays a sine on the default sink and, for each line on stdin,
 * "pause" corks the stream and "play" uncorks it, answering "paused" or "playing" once the
 * server has done it. Prints "playing" when the stream first runs; ends when stdin closes.
 *   player <hz> <amplitude 0..1> */
#include <math.h>
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 48000, 2};

static pa_threaded_mainloop* loop;
static double step;
static double amplitude;
/* Kept between callbacks so that each block continues the sine where the last one ended, without a
   click. */
static double phase;

/* Runs on the loop's own thread. step and amplitude are set before that thread starts and never
   change afterwards, so they are read without further locking. */
static void write_tone(pa_stream* stream, size_t bytes, void* unused) {
    (void)unused;
    size_t frames = bytes / 4;
    int16_t* samples = malloc(frames * 4);
    if (samples == NULL) return;
    for (size_t f = 0; f < frames; f++) {
        int16_t value = (int16_t)lround(amplitude * 32767.0 * sin(phase));
        samples[2 * f] = value;
        samples[2 * f + 1] = value;
        /* Wrapping at a full turn keeps the phase small, so a long run loses no precision. */
        phase = fmod(phase + step, 2 * M_PI);
    }
    pa_stream_write(stream, samples, frames * 4, free, 0, PA_SEEK_RELATIVE);
}

static void signal_loop(pa_stream* stream, int success, void* unused) {
    (void)stream;
    (void)success;
    (void)unused;
    pa_threaded_mainloop_signal(loop, 0);
}

static void state_changed(void* object, void* unused) {
    (void)object;
    (void)unused;
    pa_threaded_mainloop_signal(loop, 0);
}

/* Callbacks must have the exact type the library expects, so this and stream_state adapt
   state_changed instead of casting it. */
static void context_state(pa_context* context, void* unused) {
    state_changed(context, unused);
}

static void stream_state(pa_stream* stream, void* unused) {
    state_changed(stream, unused);
}

static void say(const char* word) {
    printf("%s\n", word);
    fflush(stdout);
}

static int fail(const char* what) {
    fprintf(stderr, "player: %s\n", what);
    return 1;
}

/* Call with the loop locked. Returns 0 if the request could not be made, otherwise 1 once the
   operation is no longer running. */
static int cork(pa_stream* stream, int paused) {
    pa_operation* operation = pa_stream_cork(stream, paused, signal_loop, NULL);
    if (operation == NULL) return 0;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        /* Waiting releases the lock, so the loop thread can run signal_loop, and takes it again
           before returning. Other callbacks signal too, hence the repeated state check. */
        pa_threaded_mainloop_wait(loop);
    }
    pa_operation_unref(operation);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: player <hz> <amplitude>");
    /* Phase advance per frame in radians: 440 Hz at 48000 frames per second gives about 0.0576. */
    step = 2 * M_PI * atof(argv[1]) / kSpec.rate;
    amplitude = atof(argv[2]);

    loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "test player");
    pa_context_set_state_callback(context, context_state, NULL);
    if (pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) {
        return fail("no server");
    }
    /* Locked before the thread starts, so no state change can slip in between a state check and
       the wait that follows it. */
    pa_threaded_mainloop_lock(loop);
    pa_threaded_mainloop_start(loop);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        /* A failed or terminated context never becomes ready, so without this check the wait could
           last forever. */
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return fail("connection failed");
        pa_threaded_mainloop_wait(loop);
    }
    pa_stream* stream = pa_stream_new(context, "test tone", &kSpec, NULL);
    pa_stream_set_state_callback(stream, stream_state, NULL);
    pa_stream_set_write_callback(stream, write_tone, NULL);
    pa_buffer_attr buffering = {(uint32_t)-1, (uint32_t)pa_usec_to_bytes(30000, &kSpec),
                                (uint32_t)-1, (uint32_t)-1, (uint32_t)-1};
    if (pa_stream_connect_playback(stream, NULL, &buffering, PA_STREAM_ADJUST_LATENCY, NULL,
                                   NULL) < 0) {
        return fail("no stream");
    }
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return fail("stream failed");
        pa_threaded_mainloop_wait(loop);
    }
    /* fgets blocks for as long as the test likes; holding the lock meanwhile would stop the loop
       thread and with it the tone. */
    pa_threaded_mainloop_unlock(loop);
    say("playing");

    char line[64];
    while (fgets(line, sizeof line, stdin) != NULL) {
        /* Compares only the first five characters, because fgets keeps the newline. Lines starting
           with neither word are skipped without an answer. */
        const int paused = strncmp(line, "pause", 5) == 0;
        if (!paused && strncmp(line, "play", 4) != 0) continue;
        pa_threaded_mainloop_lock(loop);
        const int done = cork(stream, paused);
        pa_threaded_mainloop_unlock(loop);
        if (!done) return fail("cork failed");
        say(paused ? "paused" : "playing");
    }

    pa_threaded_mainloop_lock(loop);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    /* Stopping joins the loop thread, which needs the lock to finish, so the lock is released
       first; the loop is freed last. */
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    return 0;
}
