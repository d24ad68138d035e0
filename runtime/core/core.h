// The runtime core: the one CPU record, the run configuration and the
// counters, the run loop with its pending-call slot and safe point, the
// budget handler and the clocks.
//
// ZivekCpu is stored in save states as its exact in-memory byte image, so
// its field order, widths and padding are fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZivekCpu {
    uint8_t a;
    uint8_t x;
    uint8_t y;
    uint8_t s;
    uint8_t c;
    uint8_t z;
    uint8_t i;
    uint8_t d;
    uint8_t v;
    uint8_t n;
    uint16_t pc;
    uint8_t pad0[4];
    uint64_t cycles;
    uint64_t budget;
    uint8_t nmi_pending;
    uint8_t quit;
    uint8_t stop;
    uint8_t pad1[5];
};
static_assert(sizeof(ZivekCpu) == 40, "ZivekCpu is a save-state image");
static_assert(offsetof(ZivekCpu, a) == 0 && offsetof(ZivekCpu, x) == 1 &&
              offsetof(ZivekCpu, y) == 2 && offsetof(ZivekCpu, s) == 3);
static_assert(offsetof(ZivekCpu, c) == 4 && offsetof(ZivekCpu, z) == 5 &&
              offsetof(ZivekCpu, i) == 6 && offsetof(ZivekCpu, d) == 7 &&
              offsetof(ZivekCpu, v) == 8 && offsetof(ZivekCpu, n) == 9);
static_assert(offsetof(ZivekCpu, pc) == 10 && offsetof(ZivekCpu, pad0) == 12);
static_assert(offsetof(ZivekCpu, cycles) == 16 && offsetof(ZivekCpu, budget) == 24);
static_assert(offsetof(ZivekCpu, nmi_pending) == 32 && offsetof(ZivekCpu, quit) == 33 &&
              offsetof(ZivekCpu, stop) == 34 && offsetof(ZivekCpu, pad1) == 35);

struct ZivekConfig {
    bool interpret;          // reference mode: everything in the interpreter
    const char *trace_path;  // trace file, or null for no trace
    int32_t watch;           // internal-RAM address to watch, negative for none
    int32_t region;          // ZivekRegion
};

struct ZivekStats {
    uint64_t recompiled_entries;
    uint64_t interpreted_blocks;
    uint64_t interpreted_instructions;
    uint64_t unique_entries;
};

typedef void (*ZivekCallback)(void *arg);

extern ZivekCpu zivek_cpu;
extern ZivekConfig zivek_config;
extern ZivekStats zivek_stats;
extern ZivekCallback zivek_pending_fn;
extern void *zivek_pending_arg;

// The CPU record's save-state section (core/core_state.cpp).
struct ZivekStateSection;
extern const ZivekStateSection zivek_cpu_section;

void zivek_init(const ZivekConfig *config);
void zivek_request_call(ZivekCallback fn, void *arg);
void zivek_run();

// Budget handler and clocks.
int zivek_yield(ZivekCpu *cpu, uint16_t next_pc);
double zivek_cpu_clock_hz();
double zivek_frame_rate();

// Budget check at a block end: the one comparison running code makes.
inline int zivek_budget_check(ZivekCpu *cpu, uint16_t next_pc) {
    if (cpu->cycles >= cpu->budget) return zivek_yield(cpu, next_pc);
    return 0;
}
