// Lock-step harness for translated code: runs one ROM twice, in reference
// mode (every instruction interpreted) in a child process and with its bank
// functions in this one, and compares the two runs event by event: every
// bus read and write (address, value, cycle count), every budget-handler
// call (resume address, registers, flags, cycles, budget), the whole CPU
// record with a hash of RAM and work RAM at regular safe points, and per
// frame the RAM, the frame buffer and the samples. It stops at the first
// difference and prints the events before it.
//
// The runtime is observed through its seams (core/seams.h): the bus, the
// budget handler and both units' catch-ups, watched from start-up on, each
// watcher going on into the runtime's own function.
//
//   xlat_harness --rom FILE [--frames N] [--mode lockstep|whole|run]
//                [--start ADDR] [--cheat INDEX=VALUE]... [--input SEED]
//                [--safe-every N] [--interpret] [--trace FILE] [--observe-bus]
//                [--fault NAME]
//
// Built with XLAT_FAULT_POINTS, it links a translation that carries fault
// points (quillmoor-xlat --fault-points): --fault turns the named one on in
// the translated run, which must then differ from the reference.
//
// A run that makes no progress (no frame) for 30 seconds is a hang: the
// watchdog prints the ROM and arguments, ends the reference run too and
// aborts.
//
// A compared run fails when the budget handler's or a catch-up's watcher
// saw no call, and with --observe-bus also when a bus access's did: a seam
// that no longer sees the calls would leave nothing to compare.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/watchdog.h"
#include "core/seams.h"
#include "zivek.h"

#ifdef XLAT_FAULT_POINTS
// The translation's fault switch and the faults it carries points for.
extern int xl_fault;
struct XlFaultPoint {
    const char *name;
    int number;
};
extern const XlFaultPoint xl_fault_points[];
extern const int xl_fault_point_count;
#endif

namespace {

struct Ev {
    uint8_t kind;  // R read, W write, Y budget handler, S safe point, F frame, A samples, E end
    uint8_t value;
    uint16_t addr;
    uint8_t r[10];  // a x y s c z i d v n
    uint16_t pad;
    uint64_t cycles;
    uint64_t extra;
};
static_assert(sizeof(Ev) == 32, "events travel through a pipe as 32 bytes");

// Calls that reached each watcher: a seam that no longer sees the calls
// (a caller that now goes around it) would leave the harness observing
// nothing.
enum Watched { BUS_READ, BUS_WRITE, YIELD, PPU_CATCH_UP, APU_CATCH_UP, WATCHED_COUNT };
const char *const WATCHED_NAMES[WATCHED_COUNT] = {"zivek_bus_read", "zivek_bus_write", "zivek_yield",
                                                  "zivek_ppu_catch_up", "zivek_apu_catch_up"};
uint64_t watched_calls[WATCHED_COUNT];
// The units' catch-ups that the watchers replace in the table.
void (*unit_ppu_catch_up)() = nullptr;
void (*unit_apu_catch_up)() = nullptr;

enum Mode { LOCKSTEP, WHOLE, RUN };
Mode mode = LOCKSTEP;
bool recording = false;  // events are produced (off before init and after the frame limit)
bool is_reference = false;
int bus_depth = 0;
bool have_next = false;
uint16_t next_pc = 0;
long frames_limit = 300;
long frames = 0;
long safe_every = 16;
long yields = 0;
uint32_t input_seed = 0;
FILE *pipe_out = nullptr;  // reference side
FILE *pipe_in = nullptr;   // translated side
uint64_t event_index = 0;
bool diverged = false;
Ev ring_ref[16], ring_own[16];

uint64_t fnv(const void *data, size_t len, uint64_t h = 1469598103934665603ull) {
    const uint8_t *p = (const uint8_t *)data;
    for (size_t k = 0; k < len; k++) h = (h ^ p[k]) * 1099511628211ull;
    return h;
}

void fill_regs(Ev &e) {
    const ZivekCpu &c = zivek_cpu;
    uint8_t r[10] = {c.a, c.x, c.y, c.s, c.c, c.z, c.i, c.d, c.v, c.n};
    memcpy(e.r, r, 10);
}

void describe(const Ev &e, char *out, size_t n) {
    switch (e.kind) {
    case 'R':
    case 'W':
        snprintf(out, n, "%s $%04X = $%02X at cycle %llu", e.kind == 'R' ? "read " : "write", e.addr, e.value,
                 (unsigned long long)e.cycles);
        break;
    case 'Y':
    case 'S':
        snprintf(out, n,
                 "%s %s $%04X  A=%02X X=%02X Y=%02X S=%02X c%d z%d i%d d%d v%d n%d cycle %llu %s %016llx",
                 e.kind == 'Y' ? "yield" : "safe ", e.kind == 'Y' ? "to" : "pc", e.addr, e.r[0], e.r[1], e.r[2],
                 e.r[3], e.r[4], e.r[5], e.r[6], e.r[7], e.r[8], e.r[9], (unsigned long long)e.cycles,
                 e.kind == 'Y' ? "budget" : "ram", (unsigned long long)e.extra);
        break;
    case 'F':
        snprintf(out, n, "frame %u  ram %016llx picture %016llx", e.addr, (unsigned long long)e.extra,
                 (unsigned long long)e.cycles);
        break;
    case 'A':
        snprintf(out, n, "frame %u  %llu samples, hash %016llx", e.addr, (unsigned long long)e.cycles,
                 (unsigned long long)e.extra);
        break;
    default: snprintf(out, n, "end of the reference run"); break;
    }
}

void report_divergence(const Ev &ref, const Ev &own) {
    diverged = true;
    fprintf(stderr, "DIVERGENCE at event %llu\n", (unsigned long long)event_index);
    char a[200], b[200];
    uint64_t first = event_index > 12 ? event_index - 12 : 0;
    fprintf(stderr, "events before it (reference | translated):\n");
    for (uint64_t k = first; k < event_index; k++) {
        describe(ring_ref[k % 16], a, sizeof a);
        describe(ring_own[k % 16], b, sizeof b);
        fprintf(stderr, "  %8llu  %s\n            %s\n", (unsigned long long)k, a, b);
    }
    describe(ref, a, sizeof a);
    describe(own, b, sizeof b);
    fprintf(stderr, "reference:  %s\ntranslated: %s\n", a, b);
    fprintf(stderr, "translated CPU: pc $%04X, banks %d/%d, frame %ld\n", zivek_cpu.pc, zivek_memory.prg_bank[0],
            zivek_memory.prg_bank[1], frames);
    zivek_cpu.quit = 1;
    zivek_cpu.stop = 1;
    zivek_cpu.budget = 0;
    recording = false;
}

void emit(Ev e) {
    if (!recording || diverged) return;
    if (is_reference) {
        fwrite(&e, sizeof e, 1, pipe_out);
        return;
    }
    Ev ref;
    if (fread(&ref, sizeof ref, 1, pipe_in) != 1) ref.kind = 'E';
    ring_ref[event_index % 16] = ref;
    ring_own[event_index % 16] = e;
    if (memcmp(&ref, &e, sizeof e) != 0) {
        report_divergence(ref, e);
        return;
    }
    event_index++;
}

void safe_point(void *) {
    Ev e{};
    e.kind = 'S';
    e.addr = zivek_cpu.pc;
    fill_regs(e);
    e.cycles = zivek_cpu.cycles;
    e.extra = fnv(zivek_memory.wram, sizeof zivek_memory.wram, fnv(zivek_memory.ram, sizeof zivek_memory.ram));
    emit(e);
}

uint8_t watched_bus_read(uint16_t address) {
    watched_calls[BUS_READ]++;
    bus_depth++;
    uint64_t cycles = zivek_cpu.cycles;
    uint8_t v = zivek_bus_read_direct(address);
    bus_depth--;
    if (mode == LOCKSTEP && bus_depth == 0) {
        Ev e{};
        e.kind = 'R';
        e.addr = address;
        e.value = v;
        e.cycles = cycles;
        emit(e);
    }
    return v;
}

void watched_bus_write(uint16_t address, uint8_t value) {
    watched_calls[BUS_WRITE]++;
    if (mode == LOCKSTEP && bus_depth == 0) {
        Ev e{};
        e.kind = 'W';
        e.addr = address;
        e.value = value;
        e.cycles = zivek_cpu.cycles;
        emit(e);
    }
    bus_depth++;
    zivek_bus_write_direct(address, value);
    bus_depth--;
}

int watched_yield(ZivekCpu *cpu, uint16_t next) {
    watched_calls[YIELD]++;
    have_next = true;
    next_pc = next;
    int r = zivek_yield_direct(cpu, next);
    have_next = false;
    return r;
}

// The sound unit's catch-up brings the picture unit up first: that nested
// catch-up is part of the sound unit's, not an event of its own.
void watched_apu_catch_up() {
    watched_calls[APU_CATCH_UP]++;
    bus_depth++;
    unit_apu_catch_up();
    bus_depth--;
}

// A catch-up outside a bus access is the budget handler's (also the one
// the interpreter's hook step calls for a patch that returns).
void watched_ppu_catch_up() {
    watched_calls[PPU_CATCH_UP]++;
    if (mode == LOCKSTEP && bus_depth == 0) {
        Ev e{};
        e.kind = 'Y';
        e.addr = have_next ? next_pc : zivek_cpu.pc;
        have_next = false;
        fill_regs(e);
        e.cycles = zivek_cpu.cycles;
        e.extra = zivek_cpu.budget;
        emit(e);
        if (recording && safe_every > 0 && ++yields % safe_every == 0) zivek_request_call(safe_point, nullptr);
    }
    unit_ppu_catch_up();
}

// The watchers in the seams from start-up on; the units' catch-ups go on
// through the entries they replace.
const bool watching = [] {
    unit_ppu_catch_up = zivek_units.ppu_catch_up;
    unit_apu_catch_up = zivek_units.apu_catch_up;
    zivek_units.ppu_catch_up = watched_ppu_catch_up;
    zivek_units.apu_catch_up = watched_apu_catch_up;
    zivek_seams.bus_read = watched_bus_read;
    zivek_seams.bus_write = watched_bus_write;
    zivek_seams.yield = watched_yield;
    return true;
}();

}  // namespace

void frame_hook() {
    frames++;
    watchdog::progress();
    if (mode == WHOLE) {
        Ev e{};
        e.kind = 'F';
        e.addr = (uint16_t)frames;
        e.extra = fnv(zivek_memory.ram, sizeof zivek_memory.ram);
        e.cycles = fnv(zivek_framebuffer(), 256 * 240);
        emit(e);
        static int16_t samples[ZIVEK_AUDIO_RING];
        size_t n = zivek_audio_pull(samples, ZIVEK_AUDIO_RING);
        Ev s{};
        s.kind = 'A';
        s.addr = (uint16_t)frames;
        s.cycles = n;
        s.extra = fnv(samples, n * sizeof(int16_t));
        emit(s);
    } else {
        int16_t drop[4096];
        while (zivek_audio_pull(drop, 4096) == 4096) {
        }
    }
    if (input_seed) {
        // Scripted input: a new button byte every eight frames.
        static uint32_t s = 0;
        if (frames == 1) s = input_seed;
        if (frames % 8 == 0) {
            s = s * 1103515245u + 12345u;
            zivek_pads[0] = (uint8_t)(s >> 16);
        }
    }
    if (frames >= frames_limit) {
        recording = false;
        zivek_cpu.quit = 1;
    }
}

int main(int argc, char **argv) {
    const char *rom = nullptr, *trace = nullptr, *fault = nullptr;
    long start = -1;
    bool interpret = false, observe_bus = false;
    int cheat_index[64], cheat_value[64], cheats = 0;
    long expect_addr[16], expect_value[16];
    int expects = 0;
    for (int k = 1; k < argc; k++) {
        std::string a = argv[k];
        const char *v = k + 1 < argc ? argv[k + 1] : nullptr;
        if (a == "--rom" && v) rom = argv[++k];
        else if (a == "--frames" && v) frames_limit = atol(argv[++k]);
        else if (a == "--mode" && v) {
            std::string m = argv[++k];
            mode = m == "whole" ? WHOLE : (m == "run" ? RUN : LOCKSTEP);
        } else if (a == "--start" && v) start = strtol(argv[++k], nullptr, 16);
        else if (a == "--safe-every" && v) safe_every = atol(argv[++k]);
        else if (a == "--input" && v) input_seed = (uint32_t)atol(argv[++k]);
        else if (a == "--interpret") interpret = true;
        else if (a == "--observe-bus") observe_bus = true;
        else if (a == "--expect" && v && expects < 16) {
            // ADDR=VALUE in hexadecimal: a byte the translated run must end with.
            const char *s = argv[++k];
            expect_addr[expects] = strtol(s, nullptr, 16);
            const char *eq = strchr(s, '=');
            expect_value[expects++] = eq ? strtol(eq + 1, nullptr, 16) : 0;
        }
        else if (a == "--trace" && v) trace = argv[++k];
        else if (a == "--fault" && v) fault = argv[++k];
        else if (a == "--cheat" && v && cheats < 64) {
            const char *s = argv[++k];
            cheat_index[cheats] = atoi(s);
            const char *eq = strchr(s, '=');
            cheat_value[cheats++] = eq ? atoi(eq + 1) : 1;
        } else {
            fprintf(stderr, "xlat_harness: bad argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!rom) {
        fprintf(stderr, "xlat_harness: --rom is required\n");
        return 2;
    }
    if (fault) {
#ifdef XLAT_FAULT_POINTS
        for (int k = 0; k < xl_fault_point_count; k++)
            if (strcmp(fault, xl_fault_points[k].name) == 0) xl_fault = xl_fault_points[k].number;
        if (xl_fault == 0) {
            fprintf(stderr, "xlat_harness: the translation carries no points of the fault %s; it carries:", fault);
            for (int k = 0; k < xl_fault_point_count; k++) fprintf(stderr, " %s", xl_fault_points[k].name);
            fprintf(stderr, "\n");
            return 2;
        }
#else
        fprintf(stderr, "xlat_harness: --fault needs a translation with fault points\n");
        return 2;
#endif
    }
    char err[256];
    if (!zivek_load_ines(rom, err, sizeof err) || !zivek_mapper_init(err, sizeof err)) {
        fprintf(stderr, "xlat_harness: %s\n", err);
        return 1;
    }
    // An interpreted run (--mode run --interpret: the reference run whose
    // trace a translation is made with) calls no bank function, and
    // without hooks (a translation made without a description) it is the
    // same run whatever translation the harness carries: any ROM will do.
    const bool any_rom = mode == RUN && interpret && game_cheat_patch_count == 0 && game_state_marker_count == 0;
    if (!any_rom && zivek_cart.prg_crc32 != game_prg_crc32) {
        fprintf(stderr, "xlat_harness: %s is not the ROM the bank functions were made from\n", rom);
        return 1;
    }

    pid_t child = -1;
    if (mode != RUN) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            close(fds[0]);
            pipe_out = fdopen(fds[1], "wb");
            is_reference = true;
            interpret = true;
        } else {
            close(fds[1]);
            pipe_in = fdopen(fds[0], "rb");
        }
    }

    std::string case_name = "xlat_harness";
    for (int k = 1; k < argc; k++) case_name += std::string(" ") + argv[k];
    if (is_reference) case_name += " (reference run)";
    watchdog::start(case_name, 30, child > 0 ? child : -1);

    ZivekConfig config{interpret, trace, -1, zivek_cart.region};
    zivek_init(&config);
    for (int k = 0; k < cheats; k++)
        if (cheat_index[k] >= 0 && cheat_index[k] < ZIVEK_MAX_CHEATS) zivek_cheat_values[cheat_index[k]] = (uint8_t)cheat_value[k];
    if (start >= 0) zivek_cpu.pc = (uint16_t)start;
    recording = true;
    zivek_run();
    recording = false;

    if (is_reference) {
        Ev e{};
        e.kind = 'E';
        fwrite(&e, sizeof e, 1, pipe_out);
        fclose(pipe_out);
        _exit(0);
    }
    if (mode == RUN) {
        zivek_shutdown();
        printf("frames %ld, recompiled entries %llu, interpreted blocks %llu, interpreted instructions %llu\n",
               frames, (unsigned long long)zivek_stats.recompiled_entries,
               (unsigned long long)zivek_stats.interpreted_blocks,
               (unsigned long long)zivek_stats.interpreted_instructions);
        return 0;
    }
    if (!diverged) {
        // The translated run ended at its frame limit: so must the reference.
        Ev ref;
        if (fread(&ref, sizeof ref, 1, pipe_in) != 1 || ref.kind != 'E') {
            char a[200];
            describe(ref, a, sizeof a);
            fprintf(stderr, "DIVERGENCE: the reference run goes on after the translated one ended: %s\n", a);
            diverged = true;
        }
    }
    if (diverged) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    printf("%s: %llu events compared over %ld frames, recompiled entries %llu, interpreted blocks %llu, "
           "instructions interpreted %llu\n",
           diverged ? "FAILED" : "equal", (unsigned long long)event_index, frames,
           (unsigned long long)zivek_stats.recompiled_entries, (unsigned long long)zivek_stats.interpreted_blocks,
           (unsigned long long)zivek_stats.interpreted_instructions);
    for (int k = 0; k < expects; k++) {
        uint16_t at = (uint16_t)expect_addr[k];
        uint8_t got = at < 0x2000 ? zivek_memory.ram[at & 0x7FF]
                                  : (at >= 0x6000 && at < 0x8000 ? zivek_memory.wram[at & 0x1FFF] : 0);
        if (got != expect_value[k]) {
            fprintf(stderr, "$%04X holds $%02X at the end, expected $%02X\n", at, got, (unsigned)expect_value[k]);
            diverged = true;
        }
    }
    if (!diverged && zivek_stats.recompiled_entries == 0) {
        fprintf(stderr, "no bank function ran: nothing was compared\n");
        return 1;
    }
    for (int k = 0; k < WATCHED_COUNT; k++) {
        if (watched_calls[k] == 0 && (observe_bus || (k != BUS_READ && k != BUS_WRITE))) {
            fprintf(stderr, "the watcher of %s saw no call: its seam no longer sees them\n", WATCHED_NAMES[k]);
            diverged = true;
        }
    }
    return diverged ? 1 : 0;
}
