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
 *   or of SDL_GetAudioStreamAvailable (the frame hook's look whether the
 *   stream has anything left to play) after every
 *   AUDIO_PROBE_STALL_EVERY-th present (default 60, about once a second),
 *   that is the start of the frame's sound queueing, first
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
 * - With AUDIO_PROBE_CLOCK=own the program runs on a clock of the probe's
 *   own instead: SDL_GetTicksNS, SDL_GetTicks, SDL_DelayPrecise and
 *   SDL_Delay (the program's calls) read and wait on it, the device's
 *   writes keep to it, and the stalls are waits on it. The clock stands
 *   still while the program or the device thread works and moves on only
 *   when both wait (the program in a delay or a stall, the device thread
 *   for its next chunk's turn), to the earlier of their wake-up times. So
 *   the program's work takes no time on it, a stall takes exactly its
 *   milliseconds, and the run is the same on an idle machine, a busy one
 *   and under the sanitizers. SDL_Quit lets the device go (it is joined
 *   there). Should either side wait 120 s of real time for the other (the
 *   program for the device thread to come back to its next write, or the
 *   device for the clock to move), the clock is given up, "clock-lost" is
 *   recorded and the device runs free.
 *
 * - AUDIO_PROBE_DEVICE_PPM (with AUDIO_PROBE_CLOCK): the device's clock
 *   runs that many parts per million fast (negative: slow) against the
 *   program's, as a sound card's crystal is off: its chunks fall due at
 *   48000 * (1 + PPM / 1e6) frames a second of the program's clock.
 * - SDL_SetAudioStreamFrequencyRatio: each ratio the program sets is
 *   written as "ratio NS PPM", PPM being (ratio - 1) in parts per million.
 *
 * NS is the clock in nanoseconds (the monotonic clock, or the probe's own),
 * BYTES the stream's queued bytes (2 per mono 16-bit sample, 96 per
 * millisecond at 48000 Hz). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void *stream;
static bool put_since_query;
static FILE *out;
static bool out_tried;

static int (*real_queued)(void *);

static long long real_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* The probe's own clock (AUDIO_PROBE_CLOCK=own). */
static pthread_mutex_t clock_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t clock_moved = PTHREAD_COND_INITIALIZER;
static int own_clock = -1;      /* -1: not read yet */
static long long clock_ns;      /* the time on it */
static bool device_started;     /* the device thread has written once */
static bool device_waiting;     /* and now waits for device_due */
static long long device_due;
static bool device_free;        /* SDL_Quit or a lost clock: no more waits */

static bool on_own_clock(void) {
    if (own_clock < 0) {
        const char *c = getenv("AUDIO_PROBE_CLOCK");
        own_clock = c && strcmp(c, "own") == 0;
        /* Not zero: the program takes a zero deadline for "none". */
        clock_ns = 1000000000LL;
    }
    return own_clock;
}

static long long now_ns(void) {
    if (!on_own_clock()) return real_ns();
    pthread_mutex_lock(&clock_lock);
    long long t = clock_ns;
    pthread_mutex_unlock(&clock_lock);
    return t;
}

static void record(const char *what, int bytes);

/* Waits of the real clock for a condition of the own one: 120 s at most
 * (a start-up on a loaded machine, from the device's first write to the
 * program's first wait, can take tens of seconds). */
static bool wait_real(void) {
    struct timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += 120;
    return pthread_cond_timedwait(&clock_moved, &clock_lock, &limit) != ETIMEDOUT;
}

/* The program waits `ns` on the own clock: the device's turns that come
 * first are given to it one by one, each time waiting until the device
 * thread is back at its next write. */
static void own_delay(long long ns) {
    pthread_mutex_lock(&clock_lock);
    long long wake = clock_ns + (ns > 0 ? ns : 0);
    while (device_started && !device_free) {
        while (!device_waiting && !device_free) {
            if (!wait_real()) {
                device_free = true;
                pthread_mutex_unlock(&clock_lock);
                record("clock-lost", 0);
                pthread_mutex_lock(&clock_lock);
            }
        }
        if (device_free || device_due > wake) break;
        clock_ns = device_due;
        device_waiting = false;
        pthread_cond_broadcast(&clock_moved);
    }
    if (wake > clock_ns) clock_ns = wake;
    pthread_cond_broadcast(&clock_moved);
    pthread_mutex_unlock(&clock_lock);
}

/* The device thread waits for its turn at `due`. It waits in SDL's device
 * lock, so a call of the program that takes that lock (pausing or resuming
 * the device, asking for its format) waits for the device: while the
 * program is in such a call (device_passes), the device's chunk comes due
 * on the clock without waiting for the program, as the device plays it
 * while the program waits for the lock. Then the device thread, between
 * its chunks and outside the lock (the disk driver's wait for the next
 * chunk, a sleep of 0 ms), waits until the program's call is over: left
 * to themselves, the device thread takes the lock again at once, chunk
 * after chunk, and the clock runs on while the program waits. */
static int device_passes;
static pthread_t device_thread;  /* with device_started */

static void own_device_wait(long long due) {
    pthread_mutex_lock(&clock_lock);
    device_thread = pthread_self();
    device_started = true;
    device_due = due;
    device_waiting = true;
    pthread_cond_broadcast(&clock_moved);
    while (device_waiting && clock_ns < due && !device_free) {
        if (device_passes > 0) {
            clock_ns = due;
            pthread_cond_broadcast(&clock_moved);
            break;
        }
        if (!wait_real()) {
            device_free = true;
            pthread_mutex_unlock(&clock_lock);
            record("clock-lost", 1);
            pthread_mutex_lock(&clock_lock);
        }
    }
    device_waiting = false;
    pthread_mutex_unlock(&clock_lock);
}

static void pass_device(int step) {
    pthread_mutex_lock(&clock_lock);
    device_passes += step;
    pthread_cond_broadcast(&clock_moved);
    pthread_mutex_unlock(&clock_lock);
}

int nanosleep(const struct timespec *want, struct timespec *left) {
    static int (*real)(const struct timespec *, struct timespec *);
    if (!real) real = (int (*)(const struct timespec *, struct timespec *))dlsym(RTLD_NEXT, "nanosleep");
    if (on_own_clock()) {
        pthread_mutex_lock(&clock_lock);
        if (device_started && pthread_equal(pthread_self(), device_thread)) {
            while (device_passes > 0 && !device_free) {
                if (!wait_real()) {
                    device_free = true;
                    pthread_mutex_unlock(&clock_lock);
                    record("clock-lost", 1);
                    pthread_mutex_lock(&clock_lock);
                }
            }
        }
        pthread_mutex_unlock(&clock_lock);
    }
    return real(want, left);
}

bool SDL_ResumeAudioStreamDevice(void *s) {
    static bool (*real)(void *);
    if (!real) real = (bool (*)(void *))dlsym(RTLD_NEXT, "SDL_ResumeAudioStreamDevice");
    pass_device(1);
    bool ok = real(s);
    pass_device(-1);
    return ok;
}

bool SDL_PauseAudioStreamDevice(void *s) {
    static bool (*real)(void *);
    if (!real) real = (bool (*)(void *))dlsym(RTLD_NEXT, "SDL_PauseAudioStreamDevice");
    pass_device(1);
    bool ok = real(s);
    pass_device(-1);
    return ok;
}

bool SDL_GetAudioDeviceFormat(uint32_t device, void *spec, int *sample_frames) {
    static bool (*real)(uint32_t, void *, int *);
    if (!real) real = (bool (*)(uint32_t, void *, int *))dlsym(RTLD_NEXT, "SDL_GetAudioDeviceFormat");
    pass_device(1);
    bool ok = real(device, spec, sample_frames);
    pass_device(-1);
    return ok;
}

uint64_t SDL_GetTicksNS(void) {
    static uint64_t (*real)(void);
    if (!on_own_clock()) {
        if (!real) real = (uint64_t (*)(void))dlsym(RTLD_NEXT, "SDL_GetTicksNS");
        return real();
    }
    return (uint64_t)now_ns();
}

uint64_t SDL_GetTicks(void) {
    static uint64_t (*real)(void);
    if (!on_own_clock()) {
        if (!real) real = (uint64_t (*)(void))dlsym(RTLD_NEXT, "SDL_GetTicks");
        return real();
    }
    return (uint64_t)now_ns() / 1000000u;
}

void SDL_DelayPrecise(uint64_t ns) {
    static void (*real)(uint64_t);
    if (!on_own_clock()) {
        if (!real) real = (void (*)(uint64_t))dlsym(RTLD_NEXT, "SDL_DelayPrecise");
        real(ns);
        return;
    }
    own_delay((long long)ns);
}

void SDL_Delay(uint32_t ms) {
    static void (*real)(uint32_t);
    if (!on_own_clock()) {
        if (!real) real = (void (*)(uint32_t))dlsym(RTLD_NEXT, "SDL_Delay");
        real(ms);
        return;
    }
    own_delay((long long)ms * 1000000LL);
}

void SDL_Quit(void) {
    static void (*real)(void);
    if (!real) real = (void (*)(void))dlsym(RTLD_NEXT, "SDL_Quit");
    pthread_mutex_lock(&clock_lock);
    device_free = true;
    pthread_cond_broadcast(&clock_moved);
    pthread_mutex_unlock(&clock_lock);
    real();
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
    if (on_own_clock()) {
        own_delay((long long)ms * 1000000LL);
        return;
    }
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

int SDL_GetAudioStreamAvailable(void *s) {
    static int (*real)(void *);
    if (!real) real = (int (*)(void *))dlsym(RTLD_NEXT, "SDL_GetAudioStreamAvailable");
    stall_if_due();
    return real(s);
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

bool SDL_SetAudioStreamFrequencyRatio(void *s, float ratio) {
    static bool (*real)(void *, float);
    if (!real) real = (bool (*)(void *, float))dlsym(RTLD_NEXT, "SDL_SetAudioStreamFrequencyRatio");
    double ppm = ((double)ratio - 1.0) * 1e6;
    record("ratio", (int)(ppm < 0 ? ppm - 0.5 : ppm + 0.5));
    return real(s, ratio);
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

/* The device's rate off the program's clock, in parts per million. */
static long long device_ppm(void) {
    static int read_yet;
    static long long ppm;
    if (!read_yet) {
        read_yet = 1;
        const char *text = getenv("AUDIO_PROBE_DEVICE_PPM");
        if (text) ppm = atoll(text);
    }
    return ppm;
}

size_t fwrite(const void *buf, size_t size, size_t count, FILE *f) {
    static size_t (*real)(const void *, size_t, size_t, FILE *);
    static long long start, written;
    if (!real) real = (size_t (*)(const void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fwrite");
    size_t n = real(buf, size, count, f);
    if (f == device_file && device_file) {
        if (!start) start = now_ns();
        written += (long long)(n * size);
        /* Bytes * 1e9 ns * 1e6 / (bytes a second * (1e6 + ppm)): ten
         * minutes of sound overflow 64 bits in the product. */
        __int128 scaled = (__int128)written * 1000000000 * 1000000;
        long long due = start + (long long)(scaled / ((__int128)(48000 * 4) * (1000000 + device_ppm())));
        if (on_own_clock()) {
            own_device_wait(due);
            return n;
        }
        struct timespec t = {(time_t)(due / 1000000000LL), (long)(due % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) != 0) {
        }
    }
    return n;
}
