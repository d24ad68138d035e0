// zivek: the runtime that stands in for the console around the translated
// game code. One CPU record, one memory block, one record per unit; plain
// records and free functions, everything on the main thread.
//
// Several records below are stored in save states as their exact in-memory
// byte images, so their field order, widths and padding are fixed and
// checked by static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ines.h"

// ---------------------------------------------------------------------------
// CPU record, run configuration, counters, bank-function contract
// ---------------------------------------------------------------------------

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

struct ZivekCpu;
typedef int (*BankFunction)(ZivekCpu *cpu);
enum { BANK_REDISPATCH = 0, BANK_INTERPRET = 1 };

extern ZivekCpu zivek_cpu;
extern ZivekConfig zivek_config;
extern ZivekStats zivek_stats;
extern ZivekCallback zivek_pending_fn;
extern void *zivek_pending_arg;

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

// What the budget handler keeps between its full catch-ups (core.cpp).
// Each unit leaves in its entry the CPU cycle count from which a catch-up
// of it would reach something that running code, the frontend or the
// other unit can see (0: unknown, catch up in full); below it a catch-up
// would only move the unit's counters, which the next full one moves just
// the same, so the handler leaves the units where they are. A unit puts
// its entry back to 0 (and the handler's bound with it) whenever its
// record changes other than by its own catch-up: reset, register writes
// that move its events, a state load.
struct ZivekQuiet {
    uint64_t until;      // the lesser of the two entries, taken at the last full catch-up
    uint64_t ppu_until;  // picture unit: the end of its line, or dot 1 that draws a line or starts VBlank
    uint64_t apu_until;  // sound unit: its next sequencer point or DMC event
    uint64_t budget;     // the budget that full catch-up set (the next line's)
    bool irq;            // the IRQ line then (it moves only with the sound unit's events)
    // The cycle count of the last call that left the sound unit behind
    // (0: none since its record last changed). The samples it would have
    // made are seen only by the frame hook, which drains the ring: the
    // picture unit has the sound unit caught up to this count first
    // (quiet_settle_sound), so the hook finds the samples it always found.
    uint64_t owed;
    uint64_t calls;      // handler calls since start-up, and those that caught up in full
    uint64_t full;
};
extern ZivekQuiet zivek_quiet;

// The handler's answer to a call below the kept bound, for callers that
// keep the registers in a copy of their own (translated code): true when
// the call would find nothing due and act on nothing (no stop, no NMI, and
// no IRQ that `i` lets in), after doing what such a call does (budget,
// IRQ line, the sound unit's debt, the count). The caller then goes on as
// after zivek_yield returning 0, without writing its copy back first: a
// call that catches nothing up reads none of the record. False: call
// zivek_yield.
inline bool zivek_yield_quiet(ZivekCpu *cpu, uint64_t cycles, uint8_t i) {
    ZivekQuiet &q = zivek_quiet;
    if (cycles >= q.until || (cpu->stop | cpu->nmi_pending) || (q.irq && !i)) return false;
    q.calls++;
    cpu->budget = q.irq ? 0 : q.budget;
    q.owed = cycles;
    return true;
}

// A loop of `length` cycles a round that changes nothing the units or the
// handler can see, right after its budget check answered 0 at `cycles`:
// how many more rounds (at most `most`) it may run in one step, with the
// handler's calls those rounds would make counted as made. While the
// budget is 0 (the IRQ line up and masked) every round calls the handler,
// and those that end below the kept bound find nothing due and act on
// nothing, as the call just made did; the debt is the last one's. With a
// budget above 0, the rounds that end below it make no call at all.
inline uint64_t zivek_spin_rounds(const ZivekCpu *cpu, uint64_t cycles, uint64_t length, uint64_t most) {
    ZivekQuiet &q = zivek_quiet;
    const uint64_t bound = cpu->budget == 0 ? q.until : cpu->budget;
    if (bound <= cycles || bound - cycles <= length) return 0;
    uint64_t rounds = (bound - 1 - cycles) / length;
    if (rounds > most) rounds = most;
    if (cpu->budget == 0 && rounds != 0) {
        q.calls += rounds;
        q.owed = cycles + rounds * length;
    }
    return rounds;
}

// Trace file: merged, sorted and rewritten once at the end of the run.
void zivek_shutdown();
int compare_trace_keys(const void *a, const void *b);
// The trace file's first line, with its newline.
extern const char *const zivek_trace_header;

// ---------------------------------------------------------------------------
// Memory block and cartridge
// ---------------------------------------------------------------------------

enum ZivekMirroring : int32_t {
    MIRROR_HORIZONTAL = 0,
    MIRROR_VERTICAL = 1,
    MIRROR_SINGLE_LOWER = 2,
    MIRROR_SINGLE_UPPER = 3,
};

enum ZivekRegion : int32_t { REGION_NTSC = 0, REGION_PAL = 1 };

struct ZivekMemory {
    uint8_t ram[2048];
    uint8_t wram[8192];
    uint8_t *prg_page[4];
    int32_t prg_bank[2];
    uint8_t *chr_page[8];
    int32_t mirroring;
};

struct ZivekCart {
    uint8_t *prg;
    uint64_t prg_size;
    uint8_t *chr;
    uint64_t chr_size;
    bool chr_is_ram;
    int32_t mapper;
    int32_t region;
    int32_t header_mirroring;
    uint32_t prg_crc32;
};

struct ZivekMmc1 {
    uint8_t shift;
    uint8_t shift_count;
    uint8_t control;
    uint8_t chr_bank0;
    uint8_t chr_bank1;
    uint8_t prg_bank;
    uint8_t pad[2];
    uint64_t last_write_cycle;
};
static_assert(sizeof(ZivekMmc1) == 16, "ZivekMmc1 is a save-state image");
static_assert(offsetof(ZivekMmc1, shift) == 0 && offsetof(ZivekMmc1, shift_count) == 1 &&
              offsetof(ZivekMmc1, control) == 2 && offsetof(ZivekMmc1, chr_bank0) == 3 &&
              offsetof(ZivekMmc1, chr_bank1) == 4 && offsetof(ZivekMmc1, prg_bank) == 5 &&
              offsetof(ZivekMmc1, pad) == 6 && offsetof(ZivekMmc1, last_write_cycle) == 8);

extern ZivekMemory zivek_memory;
extern ZivekCart zivek_cart;
extern ZivekMmc1 zivek_mmc1;

bool zivek_load_ines(const char *path, char *err, size_t errlen);
bool zivek_mapper_init(char *err, size_t errlen);
void zivek_mapper_write(uint16_t address, uint8_t value);
void *zivek_mapper_state(size_t *size);

// ---------------------------------------------------------------------------
// Memory bus and controllers
// ---------------------------------------------------------------------------

struct ZivekPadLatch {
    uint8_t shift[2];
    uint8_t strobe;
};
static_assert(sizeof(ZivekPadLatch) == 3, "ZivekPadLatch is a save-state image");
static_assert(offsetof(ZivekPadLatch, shift) == 0 && offsetof(ZivekPadLatch, strobe) == 2);

extern uint8_t zivek_pads[2];
extern ZivekPadLatch zivek_pad_latch;

uint8_t zivek_bus_read(uint16_t address);
void zivek_bus_write(uint16_t address, uint8_t value);
void *zivek_pad_state(size_t *size);

// Address space rule shared by every reader and writer of CPU memory:
// internal RAM and PRG inline, $2000-$7FFF through the bus; writes at
// $2000 and above always through the bus.
inline uint8_t zivek_read(uint16_t address) {
    if (address < 0x2000) return zivek_memory.ram[address & 0x07FF];
    if (address >= 0x8000) return zivek_memory.prg_page[(address >> 13) & 3][address & 0x1FFF];
    return zivek_bus_read(address);
}

inline void zivek_write(uint16_t address, uint8_t value) {
    if (address < 0x2000)
        zivek_memory.ram[address & 0x07FF] = value;
    else
        zivek_bus_write(address, value);
}

// ---------------------------------------------------------------------------
// 6502 interpreter
// ---------------------------------------------------------------------------

extern int32_t zivek_illegal_count;

// ---------------------------------------------------------------------------
// Game hooks and game-config record types
// ---------------------------------------------------------------------------

typedef uint8_t PatchKind;
enum : uint8_t { PATCH_RETURN = 1, PATCH_SKIP = 2, PATCH_SET_RAM = 3 };

struct CheatPatch {
    uint8_t bank;
    uint16_t pc;
    uint8_t cheat;
    PatchKind kind;
    uint8_t cycles;
    uint8_t length;
    uint8_t ram_count;
    uint16_t ram_addrs[4];
    int16_t guard;
};

struct StateMarker {
    const char *name;
    uint8_t bank;
    uint16_t pc;
};

struct CheatDef {
    const char *id;
    const char *label;
    const char *description;
    int32_t option_count;
    const char *const *option_names;
    const uint8_t *option_values;
};

// The game config (one data-only module, generated with the translated code).
extern const BankFunction game_bank_functions[];  // [bank * 2 + window]
extern const int32_t game_prg_bank_count;
extern const uint32_t game_prg_crc32;
extern const CheatPatch game_cheat_patches[];
extern const int32_t game_cheat_patch_count;
extern const StateMarker game_state_markers[];
extern const int32_t game_state_marker_count;
extern const CheatDef game_cheats[];
extern const int32_t game_cheat_count;
// What identifies the release the game code is translated from, for a
// build without translated code (whose game_prg_crc32 is 0): its mapper
// (-1 for any) and PRG size (game_prg_bank_count) and these facts. Read by
// the frontend's ROM checks only.
extern const int32_t game_release_mapper;
extern const ZivekRomFact game_release_facts[];
extern const int32_t game_release_fact_count;

constexpr int ZIVEK_MAX_CHEATS = 64;
extern uint8_t zivek_cheat_values[ZIVEK_MAX_CHEATS];
extern uint32_t zivek_state_marker_bits;

int zivek_state_marker_index(const char *name);

// ---------------------------------------------------------------------------
// Picture unit (operations the core relies on)
// ---------------------------------------------------------------------------

// The whole picture unit is one record, stored in save states as its byte
// image. The padding fields are zero after reset and never written.

// The registers a line is drawn with, sampled at dot 1 of a visible line.
struct ZivekLineRegs {
    uint16_t v;      // current VRAM address
    uint8_t fine_x;  // fine horizontal scroll
    uint8_t ctrl;    // $2000
    uint8_t mask;    // $2001
    uint8_t pad;     // always 0
};
static_assert(sizeof(ZivekLineRegs) == 6, "ZivekLineRegs is part of a save-state image");
static_assert(offsetof(ZivekLineRegs, v) == 0 && offsetof(ZivekLineRegs, fine_x) == 2 &&
              offsetof(ZivekLineRegs, ctrl) == 3 && offsetof(ZivekLineRegs, mask) == 4 &&
              offsetof(ZivekLineRegs, pad) == 5);

// One frame's line records and the OAM copy taken at dot 1 of line 0.
struct ZivekFrameRecord {
    ZivekLineRegs lines[240];
    uint8_t oam[256];
};
static_assert(sizeof(ZivekFrameRecord) == 1696, "ZivekFrameRecord is part of a save-state image");
static_assert(offsetof(ZivekFrameRecord, lines) == 0 && offsetof(ZivekFrameRecord, oam) == 1440);

struct ZivekPpu {
    uint8_t ctrl;         // last $2000 write
    uint8_t mask;         // last $2001 write
    uint8_t status;       // bit 7 VBlank, bit 6 sprite-0 hit, bit 5 overflow
    uint8_t oam_addr;     // $2003
    uint8_t read_buffer;  // $2007 read buffer
    uint8_t fine_x;       // fine horizontal scroll, 0-7
    uint8_t latch;        // I/O latch: last value on the data lines
    uint8_t w;            // write toggle of $2005/$2006, 0 or 1
    uint16_t v;           // current VRAM address
    uint16_t t;           // temporary VRAM address
    uint8_t oam[256];     // 64 entries of Y, tile, attributes, X
    uint8_t palette[32];  // entries 0-63
    uint8_t nametables[2048];  // two 1 KiB pages, page 0 first
    int32_t line;              // 0 to lines_per_frame + extra_lines - 1
    int32_t dot;               // 0-340
    int32_t lines_per_frame;   // 262 NTSC, 312 PAL
    int32_t sprite0_dot;       // dot of the current line's sprite-0 hit, -1 none
    uint8_t pad0[4];
    uint64_t dots;             // dots run since reset
    uint64_t frames;           // frames completed since reset
    bool pal;                  // PAL timing
    uint8_t frame[240][256];   // frame buffer of NES colour indices 0-63
    uint8_t pad1[1];
    ZivekFrameRecord current;       // the frame being drawn
    ZivekFrameRecord completed[2];  // the last two completed frames
    uint8_t pad2[2];
    int32_t latest;                 // index of the newest entry of completed, 0 or 1
    uint64_t completed_count;       // frames closed into completed since reset
    int32_t overclock_lines;        // extra lines requested for the next frames
    int32_t extra_lines;            // extra lines in force for the current frame
    bool no_sprite_limit;           // draw every sprite of a line
    uint8_t pad3[7];
    uint64_t overclock_dots;        // dots spent in extra lines since reset
};
static_assert(sizeof(bool) == 1, "the record's booleans are one byte");
static_assert(sizeof(ZivekPpu) == 68952, "ZivekPpu is save-state section 3");
static_assert(offsetof(ZivekPpu, ctrl) == 0 && offsetof(ZivekPpu, mask) == 1 &&
              offsetof(ZivekPpu, status) == 2 && offsetof(ZivekPpu, oam_addr) == 3 &&
              offsetof(ZivekPpu, read_buffer) == 4 && offsetof(ZivekPpu, fine_x) == 5 &&
              offsetof(ZivekPpu, latch) == 6 && offsetof(ZivekPpu, w) == 7 &&
              offsetof(ZivekPpu, v) == 8 && offsetof(ZivekPpu, t) == 10);
static_assert(offsetof(ZivekPpu, oam) == 12 && offsetof(ZivekPpu, palette) == 268 &&
              offsetof(ZivekPpu, nametables) == 300 && offsetof(ZivekPpu, line) == 2348 &&
              offsetof(ZivekPpu, dot) == 2352 && offsetof(ZivekPpu, lines_per_frame) == 2356 &&
              offsetof(ZivekPpu, sprite0_dot) == 2360 && offsetof(ZivekPpu, pad0) == 2364);
static_assert(offsetof(ZivekPpu, dots) == 2368 && offsetof(ZivekPpu, frames) == 2376 &&
              offsetof(ZivekPpu, pal) == 2384 && offsetof(ZivekPpu, frame) == 2385 &&
              offsetof(ZivekPpu, pad1) == 63825 && offsetof(ZivekPpu, current) == 63826 &&
              offsetof(ZivekPpu, completed) == 65522 && offsetof(ZivekPpu, pad2) == 68914);
static_assert(offsetof(ZivekPpu, latest) == 68916 && offsetof(ZivekPpu, completed_count) == 68920 &&
              offsetof(ZivekPpu, overclock_lines) == 68928 &&
              offsetof(ZivekPpu, extra_lines) == 68932 &&
              offsetof(ZivekPpu, no_sprite_limit) == 68936 && offsetof(ZivekPpu, pad3) == 68937 &&
              offsetof(ZivekPpu, overclock_dots) == 68944);

extern ZivekPpu zivek_ppu;

void zivek_ppu_reset();
void zivek_ppu_catch_up();
uint64_t zivek_ppu_next_line_cycle();
uint8_t zivek_ppu_read(uint16_t address);
void zivek_ppu_write(uint16_t address, uint8_t value);
void zivek_ppu_oam_dma(const uint8_t *page);
void zivek_set_overclock(bool on);
void zivek_set_no_sprite_limit(bool on);
uint64_t zivek_ppu_overclock_cycles();
const uint8_t *zivek_framebuffer();
uint64_t zivek_frame_count();
void *zivek_ppu_state(size_t *size);
bool zivek_render_interpolated(uint8_t *out, float t);

// The frontend's once-per-frame call, made by the picture unit at line 241.
void frame_hook();

// ---------------------------------------------------------------------------
// Sound unit (operations the core relies on)
// ---------------------------------------------------------------------------

// The whole sound unit is one record, stored in save states as its byte
// image (sample ring included). All channel fields are unsigned and flags
// hold 0 or 1; the padding bytes are zero after reset and never written.

struct ZivekPulse {
    uint8_t enabled;          // channel bit of the last $4015 write
    uint8_t length;           // length counter
    uint8_t env_start;        // envelope start flag
    uint8_t halt;             // length halt / envelope loop ($4000 bit 5)
    uint8_t constant_volume;  // $4000 bit 4
    uint8_t env_period;       // envelope divider period ($4000 bits 0-3)
    uint8_t env_divider;      // envelope divider counter
    uint8_t decay;            // envelope decay level 0-15
    uint8_t volume;           // constant volume ($4000 bits 0-3)
    uint8_t duty;             // duty index 0-3
    uint8_t step;             // sequencer step 0-7
    uint8_t pad0;
    uint16_t period;          // timer period, 11 bits
    uint16_t timer;           // timer counter
    uint8_t sweep_enabled;    // $4001 bit 7
    uint8_t negate;           // $4001 bit 3
    uint8_t sweep_reload;     // sweep reload flag
    uint8_t sweep_period;     // $4001 bits 4-6
    uint8_t shift;            // $4001 bits 0-2
    uint8_t sweep_divider;    // sweep divider counter
    uint8_t pad1[2];
    int32_t negate_adjust;    // extra amount a negating sweep subtracts: 1 pulse 1, 0 pulse 2
};
static_assert(sizeof(ZivekPulse) == 28, "ZivekPulse is part of a save-state image");
static_assert(offsetof(ZivekPulse, enabled) == 0x00 && offsetof(ZivekPulse, length) == 0x01 &&
              offsetof(ZivekPulse, env_start) == 0x02 && offsetof(ZivekPulse, halt) == 0x03 &&
              offsetof(ZivekPulse, constant_volume) == 0x04 &&
              offsetof(ZivekPulse, env_period) == 0x05 &&
              offsetof(ZivekPulse, env_divider) == 0x06 && offsetof(ZivekPulse, decay) == 0x07 &&
              offsetof(ZivekPulse, volume) == 0x08 && offsetof(ZivekPulse, duty) == 0x09 &&
              offsetof(ZivekPulse, step) == 0x0A && offsetof(ZivekPulse, pad0) == 0x0B);
static_assert(offsetof(ZivekPulse, period) == 0x0C && offsetof(ZivekPulse, timer) == 0x0E &&
              offsetof(ZivekPulse, sweep_enabled) == 0x10 && offsetof(ZivekPulse, negate) == 0x11 &&
              offsetof(ZivekPulse, sweep_reload) == 0x12 &&
              offsetof(ZivekPulse, sweep_period) == 0x13 && offsetof(ZivekPulse, shift) == 0x14 &&
              offsetof(ZivekPulse, sweep_divider) == 0x15 && offsetof(ZivekPulse, pad1) == 0x16 &&
              offsetof(ZivekPulse, negate_adjust) == 0x18);

struct ZivekTriangle {
    uint8_t enabled;        // channel bit of the last $4015 write
    uint8_t control;        // $4008 bit 7: length halt and linear-counter control
    uint8_t linear_reload;  // linear-counter reload flag
    uint8_t length;         // length counter
    uint8_t linear;         // linear counter
    uint8_t linear_period;  // $4008 bits 0-6
    uint8_t step;           // sequencer step 0-31
    uint8_t pad0;
    uint16_t period;        // timer period, 11 bits
    uint16_t timer;         // timer counter
};
static_assert(sizeof(ZivekTriangle) == 12, "ZivekTriangle is part of a save-state image");
static_assert(offsetof(ZivekTriangle, enabled) == 0x00 && offsetof(ZivekTriangle, control) == 0x01 &&
              offsetof(ZivekTriangle, linear_reload) == 0x02 &&
              offsetof(ZivekTriangle, length) == 0x03 && offsetof(ZivekTriangle, linear) == 0x04 &&
              offsetof(ZivekTriangle, linear_period) == 0x05 &&
              offsetof(ZivekTriangle, step) == 0x06 && offsetof(ZivekTriangle, pad0) == 0x07 &&
              offsetof(ZivekTriangle, period) == 0x08 && offsetof(ZivekTriangle, timer) == 0x0A);

struct ZivekNoise {
    uint8_t enabled;          // channel bit of the last $4015 write
    uint8_t mode;             // $400E bit 7 (short sequence)
    uint8_t length;           // length counter
    uint8_t env_start;        // envelope start flag
    uint8_t halt;             // $400C bit 5
    uint8_t constant_volume;  // $400C bit 4
    uint8_t env_period;       // $400C bits 0-3
    uint8_t env_divider;      // envelope divider counter
    uint8_t decay;            // envelope decay level 0-15
    uint8_t volume;           // $400C bits 0-3
    uint16_t period;          // timer period in CPU cycles (noise table)
    uint16_t timer;           // timer counter
    uint16_t lfsr;            // 15-bit shift register, 1 after reset
};
static_assert(sizeof(ZivekNoise) == 16, "ZivekNoise is part of a save-state image");
static_assert(offsetof(ZivekNoise, enabled) == 0x00 && offsetof(ZivekNoise, mode) == 0x01 &&
              offsetof(ZivekNoise, length) == 0x02 && offsetof(ZivekNoise, env_start) == 0x03 &&
              offsetof(ZivekNoise, halt) == 0x04 && offsetof(ZivekNoise, constant_volume) == 0x05 &&
              offsetof(ZivekNoise, env_period) == 0x06 && offsetof(ZivekNoise, env_divider) == 0x07 &&
              offsetof(ZivekNoise, decay) == 0x08 && offsetof(ZivekNoise, volume) == 0x09 &&
              offsetof(ZivekNoise, period) == 0x0A && offsetof(ZivekNoise, timer) == 0x0C &&
              offsetof(ZivekNoise, lfsr) == 0x0E);

struct ZivekDmc {
    uint8_t enabled;          // $4015 bit 4 of the last write (playback follows `remaining`)
    uint8_t irq_enable;       // $4010 bit 7
    uint8_t loop;             // $4010 bit 6
    uint8_t irq_flag;         // DMC IRQ flag
    uint8_t silence;          // output unit's silence flag
    uint8_t output;           // output level 0-127
    uint8_t buffer;           // sample buffer
    uint8_t shift;            // output shift register
    uint8_t bits;             // bits remaining in the output cycle
    uint8_t buffer_full;      // the sample buffer holds a byte
    uint16_t period;          // timer period in CPU cycles (DMC table)
    uint16_t timer;           // timer counter
    uint16_t sample_address;  // sample start address
    uint16_t address;         // address of the next sample byte
    uint16_t sample_length;   // sample length in bytes
    uint16_t remaining;       // bytes of the sample still to fetch
};
static_assert(sizeof(ZivekDmc) == 22, "ZivekDmc is part of a save-state image");
static_assert(offsetof(ZivekDmc, enabled) == 0x00 && offsetof(ZivekDmc, irq_enable) == 0x01 &&
              offsetof(ZivekDmc, loop) == 0x02 && offsetof(ZivekDmc, irq_flag) == 0x03 &&
              offsetof(ZivekDmc, silence) == 0x04 && offsetof(ZivekDmc, output) == 0x05 &&
              offsetof(ZivekDmc, buffer) == 0x06 && offsetof(ZivekDmc, shift) == 0x07 &&
              offsetof(ZivekDmc, bits) == 0x08 && offsetof(ZivekDmc, buffer_full) == 0x09 &&
              offsetof(ZivekDmc, period) == 0x0A && offsetof(ZivekDmc, timer) == 0x0C &&
              offsetof(ZivekDmc, sample_address) == 0x0E && offsetof(ZivekDmc, address) == 0x10 &&
              offsetof(ZivekDmc, sample_length) == 0x12 && offsetof(ZivekDmc, remaining) == 0x14);

constexpr int ZIVEK_AUDIO_RING = 16384;  // slots of the sample ring; one always stays free

struct ZivekApu {
    ZivekPulse pulse1;     // $4000-$4003
    ZivekPulse pulse2;     // $4004-$4007
    ZivekTriangle triangle;
    ZivekNoise noise;
    ZivekDmc dmc;
    uint8_t five_step;     // $4017 bit 7
    uint8_t irq_inhibit;   // $4017 bit 6
    uint8_t frame_irq;     // frame IRQ flag
    uint8_t pad0[3];
    int32_t frame_cycle;   // CPU cycles into the current frame sequence
    uint8_t pad1[4];
    uint64_t cycle;        // CPU cycles processed so far (extra-line cycles excluded)
    uint8_t pal;           // 1 when the cartridge's region is PAL
    uint8_t pad2[7];
    double step;           // output samples per CPU cycle
    double phase;          // resampling phase, in [0, 1) between cycles
    double sum;            // sum of mixer outputs since the last sample
    double dc_prev_in;     // DC filter: previous input
    double dc_prev_out;    // DC filter: previous output
    int32_t count;         // CPU cycles summed in `sum`
    int16_t ring[ZIVEK_AUDIO_RING];
    uint8_t pad3[4];
    uint64_t ring_write;   // next slot to store, 0-16383
    uint64_t ring_read;    // next slot to hand out, 0-16383
};
static_assert(sizeof(ZivekApu) == 32968, "ZivekApu is save-state section 4");
static_assert(offsetof(ZivekApu, pulse1) == 0x0000 && offsetof(ZivekApu, pulse2) == 0x001C &&
              offsetof(ZivekApu, triangle) == 0x0038 && offsetof(ZivekApu, noise) == 0x0044 &&
              offsetof(ZivekApu, dmc) == 0x0054);
static_assert(offsetof(ZivekApu, five_step) == 0x006A && offsetof(ZivekApu, irq_inhibit) == 0x006B &&
              offsetof(ZivekApu, frame_irq) == 0x006C && offsetof(ZivekApu, pad0) == 0x006D &&
              offsetof(ZivekApu, frame_cycle) == 0x0070 && offsetof(ZivekApu, pad1) == 0x0074 &&
              offsetof(ZivekApu, cycle) == 0x0078 && offsetof(ZivekApu, pal) == 0x0080 &&
              offsetof(ZivekApu, pad2) == 0x0081);
static_assert(offsetof(ZivekApu, step) == 0x0088 && offsetof(ZivekApu, phase) == 0x0090 &&
              offsetof(ZivekApu, sum) == 0x0098 && offsetof(ZivekApu, dc_prev_in) == 0x00A0 &&
              offsetof(ZivekApu, dc_prev_out) == 0x00A8 && offsetof(ZivekApu, count) == 0x00B0 &&
              offsetof(ZivekApu, ring) == 0x00B4 && offsetof(ZivekApu, pad3) == 0x80B4 &&
              offsetof(ZivekApu, ring_write) == 0x80B8 && offsetof(ZivekApu, ring_read) == 0x80C0);
static_assert(sizeof(double) == 8, "the resampler's doubles are IEEE 754 double precision");

extern ZivekApu zivek_apu;

void zivek_apu_reset(int32_t sample_rate);
void zivek_apu_catch_up();
void zivek_apu_write(uint16_t address, uint8_t value);
uint8_t zivek_apu_read_status();
bool zivek_apu_irq();
void *zivek_apu_state(size_t *size);
size_t zivek_audio_pull(int16_t *dst, size_t max);

// ---------------------------------------------------------------------------
// Save states
// ---------------------------------------------------------------------------

// Both run only at a whole-instruction boundary outside every catch-up: the
// run loop's safe point, or before zivek_run starts. Neither prints: a
// failure returns false with a one-line message in err (errlen bytes).
// A failed save leaves any previous file at path as it was; a failed load
// leaves the machine as it was.
bool zivek_save_state(const char *path, char *err, size_t errlen);
bool zivek_load_state(const char *path, char *err, size_t errlen);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// What a path names, symbolic links followed. Only a regular file is read
// or replaced: opening a pipe or FIFO with no writer would wait for ever.
enum ZivekPathKind {
    ZIVEK_PATH_MISSING,  // nothing there (or it cannot be looked at)
    ZIVEK_PATH_FILE,     // a regular file
    ZIVEK_PATH_FOLDER,
    ZIVEK_PATH_PIPE,     // a pipe or FIFO
    ZIVEK_PATH_OTHER,    // a device, a socket
};
ZivekPathKind zivek_path_kind(const char *path);

// True when both paths name one file: the same existing file (hard links
// included), or the same place once links and "." and ".." are resolved
// (for a file that is not there yet).
bool zivek_same_file(const char *a, const char *b);

// Replaces the file at path whole: write() fills a new temporary file under
// a name that no file has yet, in the folder of the file that path names
// (the target of a symbolic link, so the link stays), which then takes the
// file's place by renaming, with the old file's permissions. Returns false
// with "can't write %s" (path) when path names a folder, a pipe, a device
// or a file that may not be written, or the temporary file cannot be
// created; with "error writing %s" when write() returns false or a write,
// the flush, the close or the renaming fails. On failure the file at path
// is as it was and the temporary file is removed. Prints nothing.
bool zivek_replace_file(const char *path, bool (*write)(FILE *file, void *context), void *context,
                        char *err, size_t errlen);
