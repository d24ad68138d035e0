// Picture unit benchmark: runs each program of the public test set
// headless in the interpreter (no input, no extra lines, the sprite limit
// on) and prints its frames per host second and the share of the time
// spent in the picture unit.
//
// The share is measured in a second run of the same frames: the link
// wraps zivek_ppu_catch_up and render_scanline (ld --wrap), so every
// catch-up the core, the bus and the sound unit start, and every line the
// catch-up draws, is timed with the time-stamp counter; the frame hook's
// own time is taken out. The last column shows what the timing costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
static inline uint64_t ticks() { return __rdtsc(); }
#else
static inline uint64_t ticks() {
    return (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
}
#endif

#include "internal.h"

using Clock = std::chrono::steady_clock;

namespace {

bool timing = false;
uint64_t catch_up_ticks = 0, render_ticks = 0, hook_ticks = 0, run_ticks = 0;
uint64_t frame_limit = 0;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// The wrapped functions under their link names (C++ mangling).
void wrapped_catch_up() asm("__wrap__Z18zivek_ppu_catch_upv");
void wrapped_render(int32_t, const ZivekLineRegs *, uint8_t *, bool *) asm(
    "__wrap__Z15render_scanlineiPK13ZivekLineRegsPhPb");
void real_catch_up() asm("__real__Z18zivek_ppu_catch_upv");
void real_render(int32_t, const ZivekLineRegs *, uint8_t *, bool *) asm(
    "__real__Z15render_scanlineiPK13ZivekLineRegsPhPb");

void wrapped_catch_up() {
    if (!timing) return real_catch_up();
    uint64_t start = ticks();
    real_catch_up();
    catch_up_ticks += ticks() - start;
}

void wrapped_render(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow) {
    if (!timing) return real_render(line, regs, row, overflow);
    uint64_t start = ticks();
    real_render(line, regs, row, overflow);
    render_ticks += ticks() - start;
}

void frame_hook() {
    uint64_t start = ticks();
    zivek_set_overclock(false);
    zivek_set_no_sprite_limit(false);
    zivek_pads[0] = 0;
    int16_t samples[4096];
    while (zivek_audio_pull(samples, 4096) > 0) {
    }
    if (zivek_frame_count() >= frame_limit) zivek_cpu.quit = 1;
    if (timing) hook_ticks += ticks() - start;
}

// Runs the ROM from power-on for `frames` frames; returns the seconds taken.
static double run(const char *path, uint64_t frames) {
    char err[256];
    if (!zivek_load_ines(path, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        fprintf(stderr, "error: %s\n", err);
        exit(1);
    }
    ZivekConfig config = {};
    config.interpret = true;
    config.watch = -1;
    config.region = zivek_cart.region;
    frame_limit = frames;
    Clock::time_point start = Clock::now();
    uint64_t start_ticks = ticks();
    zivek_init(&config);
    zivek_run();
    run_ticks = ticks() - start_ticks;
    return since(start);
}

int main(int argc, char **argv) {
    uint64_t frames = argc > 1 ? strtoull(argv[1], nullptr, 10) : 3000;
    if (frames == 0) frames = 3000;
    static const char *const programs[] = {"cmc80s", "nes15", "pcm_demo", "pulsar", "sayoonara",
                                           "years_behind"};
    printf("picture unit: %llu frames per program, headless, interpreter only\n",
           (unsigned long long)frames);
    printf("%-14s %10s %14s %14s %16s\n", "program", "frames/s", "picture unit", "drawing lines",
           "timed run f/s");
    for (const char *name : programs) {
        char path[1024];
        snprintf(path, sizeof path, "%s/programs/%s.nes", TESTROM_DIR, name);
        timing = false;
        double plain = run(path, frames);
        timing = true;
        catch_up_ticks = render_ticks = hook_ticks = 0;
        double timed = run(path, frames);
        timing = false;
        double total = (double)run_ticks;
        double unit = (double)(catch_up_ticks - hook_ticks);
        printf("%-14s %10.1f %13.1f%% %13.1f%% %16.1f\n", name, (double)frames / plain,
               100.0 * unit / total, 100.0 * (double)render_ticks / total, (double)frames / timed);
    }
    return 0;
}
