// Picture unit benchmark: the picture unit's own cost per frame on each
// program of the public test set, and the program's headless frames per
// second in the interpreter (no input, no extra lines, the sprite limit on).
//
// The cost is measured by replay, so that neither the interpreter nor the
// timing itself is counted. A first run of the program records every call
// the rest of the runtime makes into the picture unit (catch-ups with the
// CPU's cycle count, register reads and writes, OAM DMA pages, the budget
// and extra-line queries) and every change of the pattern pages and the
// mirroring that the mapper makes between two such calls. The recording is
// then played back into a freshly reset picture unit on a freshly loaded
// cartridge, with only the picture unit running. The same recording played
// with the unit's entry points returning at once gives the playback loop's
// own time ("loop us/f"); the unit's cost per frame is the difference. Each
// is the best of several alternating playbacks (the machine's load
// varies), and the playback must end in the run's own picture unit state.
// A last playback times the line drawing alone (render_scanline, through
// its seam) for its share of the unit's cost. The calls are recorded, and
// played back, through the core's table of the units (core/seams.h).
//
//   ppu_bench [FRAMES] [PLAYBACKS] [PROGRAM]   defaults 1000, 5, every program
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
static inline uint64_t ticks() { return __rdtsc(); }
#else
static inline uint64_t ticks() {
    return (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
}
#endif

#include "core/clocks.h"
#include "core/core_internal.h"
#include "core/seams.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "zivek.h"

using Clock = std::chrono::steady_clock;

namespace {

enum Kind : uint8_t { CATCH_UP, READ, WRITE, DMA, NEXT_LINE, OVERCLOCK, BANKS };

// Eight bytes an event: a recording runs to hundreds of megabytes.
struct Event {
    Kind kind;
    uint8_t value;
    uint16_t address;
    // CATCH_UP: the CPU cycles since the last catch-up; DMA: the page in
    // `pages`; BANKS: the entry in `banks`.
    uint32_t arg;
};

struct Banks {
    uint64_t offset[8];  // chr_page[k] - zivek_cart.chr
    int32_t mirroring;
};

bool recording = false;
bool null_unit = false;  // a playback that calls nothing of the unit
bool timing_render = false;
uint64_t render_ticks = 0;
uint64_t frame_limit = 0;
std::vector<Event> events;
std::vector<uint8_t> pages;
std::vector<Banks> banks;
Banks last_banks;
uint64_t last_cycles = 0;

Banks current_banks() {
    Banks b;
    memset(&b, 0, sizeof b);  // the padding too: the records are compared whole
    for (int k = 0; k < 8; k++) b.offset[k] = (uint64_t)(zivek_memory.chr_page[k] - zivek_cart.chr);
    b.mirroring = zivek_memory.mirroring;
    return b;
}

// Before each recorded call: the pattern pages and mirroring as the mapper
// left them, when they changed since the last call.
void note_banks() {
    Banks now = current_banks();
    if (memcmp(&now, &last_banks, sizeof now) == 0) return;
    last_banks = now;
    events.push_back(Event{BANKS, 0, 0, (uint32_t)banks.size()});
    banks.push_back(now);
}

void record(Kind kind, uint16_t address, uint8_t value, uint32_t index) {
    note_banks();
    if (kind == CATCH_UP) {
        index = (uint32_t)(zivek_cpu.cycles - last_cycles);
        last_cycles = zivek_cpu.cycles;
    }
    events.push_back(Event{kind, value, address, index});
}

void load(const char *path) {
    char err[256];
    if (!zivek_load_ines(path, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        fprintf(stderr, "ppu_bench: %s\n", err);
        exit(1);
    }
    memset(zivek_memory.wram, 0, sizeof zivek_memory.wram);
    memset(zivek_pads, 0, sizeof zivek_pads);
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

namespace {

// The picture unit's own entries, which the watchers take in the table.
const ZivekUnits unit = zivek_units;

void watched_catch_up() {
    if (null_unit) return;
    if (recording) record(CATCH_UP, 0, 0, 0);
    unit.ppu_catch_up();
}

uint8_t watched_read(uint16_t address) {
    if (null_unit) return 0;
    if (recording) record(READ, address, 0, 0);
    return unit.ppu_read(address);
}

void watched_write(uint16_t address, uint8_t value) {
    if (null_unit) return;
    if (recording) record(WRITE, address, value, 0);
    unit.ppu_write(address, value);
}

void watched_dma(const uint8_t *page) {
    if (null_unit) return;
    if (recording) {
        record(DMA, 0, 0, (uint32_t)(pages.size() / 256));
        pages.insert(pages.end(), page, page + 256);
    }
    unit.ppu_oam_dma(page);
}

uint64_t watched_next_line() {
    if (null_unit) return 0;
    if (recording) record(NEXT_LINE, 0, 0, 0);
    return unit.ppu_next_line_cycle();
}

uint64_t watched_overclock() {
    if (null_unit) return 0;
    if (recording) record(OVERCLOCK, 0, 0, 0);
    return unit.ppu_overclock_cycles();
}

void watched_render(int32_t line, const ZivekLineRegs *regs, uint8_t *row, bool *overflow) {
    if (!timing_render) return render_scanline(line, regs, row, overflow);
    uint64_t start = ticks();
    render_scanline(line, regs, row, overflow);
    render_ticks += ticks() - start;
}

const bool watching = [] {
    zivek_units.ppu_catch_up = watched_catch_up;
    zivek_units.ppu_read = watched_read;
    zivek_units.ppu_write = watched_write;
    zivek_units.ppu_oam_dma = watched_dma;
    zivek_units.ppu_next_line_cycle = watched_next_line;
    zivek_units.ppu_overclock_cycles = watched_overclock;
    ppu_line_renderer = watched_render;
    return true;
}();

}  // namespace

// The program's frame hook; during a playback only the picture unit runs
// and the hook does nothing.
bool playing = false;
void frame_hook() {
    if (playing) return;
    zivek_set_overclock(false);
    zivek_set_no_sprite_limit(false);
    zivek_pads[0] = 0;
    int16_t samples[4096];
    while (zivek_audio_pull(samples, 4096) > 0) {
    }
    if (zivek_frame_count() >= frame_limit) zivek_cpu.quit = 1;
}

namespace {

// Runs the ROM from power-on for `frame_limit` frames; returns the seconds.
double run(const char *path) {
    load(path);
    ZivekConfig config = {};
    config.interpret = true;
    config.watch = -1;
    config.region = zivek_cart.region;
    Clock::time_point start = Clock::now();
    zivek_init(&config);
    zivek_run();
    return since(start);
}

// Plays the recording back into a reset picture unit; returns the seconds
// and leaves the frames it ran in *frames.
double play(const char *path, uint64_t *frames, uint64_t *sink) {
    load(path);
    memset(&zivek_cpu, 0, sizeof zivek_cpu);
    zivek_ppu_reset();
    zivek_set_overclock(false);
    zivek_set_no_sprite_limit(false);
    playing = true;
    uint64_t out = 0;
    Clock::time_point start = Clock::now();
    for (const Event &e : events) {
        switch (e.kind) {
        case CATCH_UP:
            zivek_cpu.cycles += e.arg;
            zivek_units.ppu_catch_up();
            break;
        case READ: out += zivek_units.ppu_read(e.address); break;
        case WRITE: zivek_units.ppu_write(e.address, e.value); break;
        case DMA: zivek_units.ppu_oam_dma(&pages[(size_t)e.arg * 256]); break;
        case NEXT_LINE: out += zivek_units.ppu_next_line_cycle(); break;
        case OVERCLOCK: out += zivek_units.ppu_overclock_cycles(); break;
        case BANKS: {
            const Banks &b = banks[e.arg];
            for (int k = 0; k < 8; k++) zivek_memory.chr_page[k] = zivek_cart.chr + b.offset[k];
            zivek_memory.mirroring = b.mirroring;
            break;
        }
        }
    }
    double seconds = since(start);
    playing = false;
    *frames = zivek_frame_count();
    *sink += out;
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t frames = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000;
    if (frames == 0) frames = 1000;
    int playbacks = argc > 2 ? atoi(argv[2]) : 5;
    if (playbacks <= 0) playbacks = 5;
    static const char *const programs[] = {"cmc80s", "nes15", "pcm_demo", "pulsar", "sayoonara",
                                           "years_behind"};
    printf("picture unit: %llu frames per program, interpreted, headless; its cost replayed alone, best of %d\n",
           (unsigned long long)frames, playbacks);
    printf("%-14s %10s %16s %14s %12s %12s\n", "program", "frames/s", "unit us/frame", "drawing lines", "calls/frame",
           "loop us/f");
    uint64_t sink = 0;
    for (const char *name : programs) {
        if (argc > 3 && strcmp(argv[3], name) != 0) continue;
        char path[1024];
        snprintf(path, sizeof path, "%s/programs/%s.nes", TESTROM_DIR, name);
        frame_limit = frames;
        double plain = run(path);

        events.clear();
        pages.clear();
        banks.clear();
        memset(&last_banks, 0xFF, sizeof last_banks);
        last_cycles = 0;
        recording = true;
        run(path);
        recording = false;
        static ZivekPpu recorded;
        recorded = zivek_ppu;

        // Playbacks with the unit and without it (the loop's own time),
        // alternating, the best of each.
        double best = 1e300, best_null = 1e300;
        uint64_t played = 0, none = 0;
        for (int k = 0; k < playbacks; k++) {
            double s = play(path, &played, &sink);
            if (s < best) best = s;
            // The playback must end where the run ended, or it measured
            // something else.
            if (k == 0 && memcmp(&recorded, &zivek_ppu, sizeof recorded) != 0)
                printf("%s: the playback does not end in the run's picture unit state\n", name);
            null_unit = true;
            s = play(path, &none, &sink);
            null_unit = false;
            if (s < best_null) best_null = s;
        }
        // The share of line drawing, in one more playback with the lines timed.
        render_ticks = 0;
        timing_render = true;
        uint64_t start = ticks();
        play(path, &played, &sink);
        uint64_t all = ticks() - start;
        timing_render = false;
        if (played == 0) played = 1;
        const double unit = best - best_null > 0 ? best - best_null : 0;
        printf("%-14s %10.1f %16.2f %13.1f%% %12.0f %12.2f\n", name, (double)frames / plain,
               1e6 * unit / (double)played, 100.0 * (double)render_ticks / (double)(all ? all : 1) * best / unit,
               (double)events.size() / (double)played, 1e6 * best_null / (double)played);
    }
    if (sink == 1) printf("\n");  // keeps the playback's results alive
    return 0;
}
