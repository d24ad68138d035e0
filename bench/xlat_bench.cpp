// Speed of translated code against the interpreter: the same ROM runs the
// same number of frames in reference mode and translated; the reference
// run's instruction count divided by each run's time gives instructions
// per second, and frames per second are printed for both.
//
//   xlat_bench ROM [FRAMES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zivek.h"

#ifdef XLAT_BENCH_FRAMES
static long frames_limit = XLAT_BENCH_FRAMES;
#else
static long frames_limit = 600;
#endif
static long frames = 0;

void frame_hook() {
    int16_t drop[4096];
    while (zivek_audio_pull(drop, 4096) == 4096) {
    }
    if (++frames >= frames_limit) zivek_cpu.quit = 1;
}

static double run(const char *rom, bool interpret, uint64_t *instructions) {
    char err[256];
    if (!zivek_load_ines(rom, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        fprintf(stderr, "xlat_bench: %s\n", err);
        exit(1);
    }
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    zivek_stats = ZivekStats{};
    frames = 0;
    ZivekConfig config{interpret, nullptr, -1, zivek_cart.region};
    zivek_init(&config);
    auto t0 = std::chrono::steady_clock::now();
    zivek_run();
    auto t1 = std::chrono::steady_clock::now();
    *instructions = zivek_stats.interpreted_instructions;
    return std::chrono::duration<double>(t1 - t0).count();
}

int main(int argc, char **argv) {
    const char *rom = argc > 1 ? argv[1] : nullptr;
#ifdef XLAT_BENCH_ROM
    if (!rom) rom = XLAT_BENCH_ROM;
#endif
    if (!rom) {
        fprintf(stderr, "usage: xlat_bench ROM [FRAMES]\n");
        return 2;
    }
    if (argc > 2) frames_limit = atol(argv[2]);
    uint64_t total = 0, leftover = 0;
    double ti = run(rom, true, &total);
    double tt = run(rom, false, &leftover);
    printf("%s, %ld frames\n", rom, frames_limit);
    printf("  interpreted: %8.3f s  %7.1f frames/s  %8.2f M instructions/s\n", ti, frames_limit / ti, total / ti / 1e6);
    printf("  translated:  %8.3f s  %7.1f frames/s  %8.2f M instructions/s (%llu left to the interpreter)\n", tt,
           frames_limit / tt, total / tt / 1e6, (unsigned long long)leftover);
    printf("  speed-up: %.1fx\n", ti / tt);
    fflush(stdout);
#ifdef XLAT_BENCH_NEXT
    // The default run goes on with a whole program's frames per second.
    if (argc == 1) return system(XLAT_BENCH_NEXT) == 0 ? 0 : 1;
#endif
    return 0;
}
