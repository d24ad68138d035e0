/* A preload library that records the monotonic time of every
 * SDL_RenderPresent call (one line of nanoseconds each) into the file named
 * by PRESENT_PROBE_FILE, then calls SDL's own function. Each line is
 * flushed at once, so that another process can count the presents while
 * the program runs: the pacing measurement reads the times afterwards, the
 * window tests wait for the frames that follow each key they press. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

bool SDL_RenderPresent(void *renderer) {
    static bool (*real)(void *);
    static FILE *out;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!real) real = (bool (*)(void *))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    if (!out) {
        const char *path = getenv("PRESENT_PROBE_FILE");
        out = fopen(path ? path : "/dev/null", "w");
    }
    if (out) {
        fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        fflush(out);
    }
    return real(renderer);
}
