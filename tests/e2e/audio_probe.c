/* A preload library for the sound-queue test and benchmark. It stands
 * between the program and three SDL functions and changes nothing else:
 *
 * - SDL_RenderPresent (once per frame, before the frame's sound is
 *   queued): writes "before NS BYTES" to AUDIO_PROBE_FILE with what the
 *   stream still holds.
 * - SDL_PutAudioStreamData: remembers the stream and that sound was put.
 * - SDL_GetAudioStreamQueued: the first query after sound was put (the
 *   frame hook's check of the queue bound, right after the frame's
 *   samples) is written as "after NS BYTES".
 * - Stalls: when AUDIO_PROBE_STALL_MS is set, the first of those two calls
 *   after every AUDIO_PROBE_STALL_EVERY-th present (default 60, about once
 *   a second), that is the start of the frame's sound queueing, first
 *   holds the program back for that many milliseconds and writes
 *   "stall NS MS": the frame's sound reaches the stream that much later,
 *   as after a late wake-up. The frame's pacing then finds its deadline
 *   passed by less than 100 ms and makes the time up over the next frames,
 *   so each stall asks the same of the queue's reserve.
 *
 * - With AUDIO_PROBE_CLOCK set (and SDL_AUDIO_DISK_TIMESCALE=0, so that
 *   the disk driver does not sleep itself), the writes of SDL's disk driver
 *   into SDL_AUDIO_DISK_OUTPUT_FILE (fopen64 / fopen, fwrite) keep to a
 *   fixed 48000 Hz clock: each write of a chunk returns when its turn on an
 *   absolute schedule from the first write has come, as a sound card's own
 *   clock takes samples. The driver's own pacing sleeps a whole number of
 *   milliseconds per chunk (21 ms for 21.33 ms of sound) and oversleeps
 *   with the machine's timer slack and load, so it runs faster or slower
 *   than real time by a few per cent depending on the machine; this one
 *   does not drift.
 *
 * NS is the monotonic clock in nanoseconds, BYTES the stream's queued
 * bytes (2 per mono 16-bit sample, 96 per millisecond at 48000 Hz). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void *stream;
static bool put_since_query;
static FILE *out;
static bool out_tried;

static int (*real_queued)(void *);

static long long now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void record(const char *what, int bytes) {
    if (!out_tried) {
        out_tried = true;
        const char *path = getenv("AUDIO_PROBE_FILE");
        if (path) out = fopen(path, "w");
    }
    if (out) fprintf(out, "%s %lld %d\n", what, now_ns(), bytes);
}

static int queued(void *s) {
    if (!real_queued) real_queued = (int (*)(void *))dlsym(RTLD_NEXT, "SDL_GetAudioStreamQueued");
    return real_queued(s);
}

static bool stall_due;

static void stall_if_due(void) {
    if (!stall_due) return;
    stall_due = false;
    long ms = atol(getenv("AUDIO_PROBE_STALL_MS"));
    record("stall", (int)ms);
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

bool SDL_PutAudioStreamData(void *s, const void *buf, int len) {
    static bool (*real)(void *, const void *, int);
    if (!real) real = (bool (*)(void *, const void *, int))dlsym(RTLD_NEXT, "SDL_PutAudioStreamData");
    stall_if_due();
    stream = s;
    put_since_query = true;
    return real(s, buf, len);
}

int SDL_GetAudioStreamQueued(void *s) {
    stall_if_due();
    int n = queued(s);
    if (put_since_query && s == stream) {
        put_since_query = false;
        record("after", n);
    }
    return n;
}

bool SDL_RenderPresent(void *renderer) {
    static bool (*real)(void *);
    static long calls;
    if (!real) real = (bool (*)(void *))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    if (stream) record("before", queued(stream));
    const char *stall = getenv("AUDIO_PROBE_STALL_MS");
    if (stall && atol(stall) > 0) {
        const char *every_text = getenv("AUDIO_PROBE_STALL_EVERY");
        long every = every_text && atol(every_text) > 0 ? atol(every_text) : 60;
        if (++calls % every == 0) stall_due = true;
    }
    return real(renderer);
}

/* The device clock: 48000 stereo 16-bit frames a second. */
static FILE *device_file;

static FILE *watch_open(FILE *f, const char *path) {
    const char *device = getenv("SDL_AUDIO_DISK_OUTPUT_FILE");
    if (f && getenv("AUDIO_PROBE_CLOCK") && device && strcmp(path, device) == 0) device_file = f;
    return f;
}

FILE *fopen64(const char *path, const char *mode) {
    static FILE *(*real)(const char *, const char *);
    if (!real) real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen64");
    return watch_open(real(path, mode), path);
}

FILE *fopen(const char *path, const char *mode) {
    static FILE *(*real)(const char *, const char *);
    if (!real) real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    return watch_open(real(path, mode), path);
}

size_t fwrite(const void *buf, size_t size, size_t count, FILE *f) {
    static size_t (*real)(const void *, size_t, size_t, FILE *);
    static long long start, written;
    if (!real) real = (size_t (*)(const void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fwrite");
    size_t n = real(buf, size, count, f);
    if (f == device_file && device_file) {
        if (!start) start = now_ns();
        written += (long long)(n * size);
        long long due = start + written * 1000000000LL / (48000 * 4);
        struct timespec t = {(time_t)(due / 1000000000LL), (long)(due % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) != 0) {
        }
    }
    return n;
}
