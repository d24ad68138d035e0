// Runtime core: the run loop with its pending-call slot and safe point, the
// budget handler with interrupt entry, the clocks, the memory bus with the
// controller ports and OAM DMA, the game hooks, and the trace and watch
// diagnostics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "internal.h"

ZivekCpu zivek_cpu;
ZivekConfig zivek_config;
ZivekStats zivek_stats;
ZivekCallback zivek_pending_fn;
void *zivek_pending_arg;

uint8_t zivek_pads[2];
ZivekPadLatch zivek_pad_latch;

uint8_t zivek_cheat_values[ZIVEK_MAX_CHEATS];
uint32_t zivek_state_marker_bits;

// ---------------------------------------------------------------------------
// Trace set: open addressing over 2^20 slots of 32-bit keys, 0 = empty.
// ---------------------------------------------------------------------------

static constexpr uint32_t TRACE_SLOTS = 1u << 20;
static constexpr uint32_t TRACE_MASK = TRACE_SLOTS - 1;
// The set is full at 15/16 of its slots, which keeps every probe short and
// always leaves an empty slot to end it. Running code reaches that only
// with a PRG ROM of 30 banks or more; a merged file can name more keys.
static constexpr uint32_t TRACE_CAPACITY = TRACE_SLOTS - TRACE_SLOTS / 16;
static uint32_t *zivek_trace_set;
static uint32_t trace_used;

static constexpr const char *TRACE_HEADER = "# Block entry points executed by the interpreter (bank:address).\n";

static inline uint32_t trace_key(int32_t bank, uint16_t address) {
    return 0x80000000u | (((uint32_t)bank & 0x7FFF) << 16) | address;
}

// Inserts a key. Returns false when the key is new and the set is full:
// the key is then dropped.
static bool trace_insert(uint32_t key) {
    uint32_t slot = (key * 0x9E3779B1u) & TRACE_MASK;
    for (;;) {
        uint32_t held = zivek_trace_set[slot];
        if (held == key) return true;
        if (held == 0) break;
        slot = (slot + 1) & TRACE_MASK;
    }
    if (trace_used >= TRACE_CAPACITY) return false;
    zivek_trace_set[slot] = key;
    trace_used++;
    zivek_stats.unique_entries++;
    return true;
}

static inline void trace_step() {
    uint16_t pc = zivek_cpu.pc;
    if (zivek_trace_set && pc >= 0x8000)
        trace_insert(trace_key(zivek_memory.prg_bank[(pc >> 14) & 1], pc));
}

int compare_trace_keys(const void *a, const void *b) {
    uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// One line of a trace file: two hexadecimal numbers with a colon between
// them, read as the scan format "%x:%x" reads them (a number too large for
// its type counts as out of range). Only keys that running code can insert
// are taken: a bank up to $7FFF and an address from $8000 to $FFFF.
static bool parse_trace_line(const char *line, uint32_t *key) {
    char *end;
    unsigned long bank = strtoul(line, &end, 16);
    if (end == line || *end != ':') return false;
    const char *rest = end + 1;
    unsigned long address = strtoul(rest, &end, 16);
    if (end == rest) return false;
    if (bank > 0x7FFF || address < 0x8000 || address > 0xFFFF) return false;
    *key = 0x80000000u | ((uint32_t)bank << 16) | (uint32_t)address;
    return true;
}

// Merges the old trace file into the set. False when the old file must be
// kept as it is: it exists but cannot be read to its end, or it names more
// keys than the set can take.
static bool merge_trace_file(const char *path) {
    // Only a regular file is read (a FIFO with no writer would keep the
    // open waiting for ever) or replaced.
    ZivekPathKind kind = zivek_path_kind(path);
    if (kind != ZIVEK_PATH_FILE && kind != ZIVEK_PATH_MISSING) return false;
    FILE *in = fopen(path, "r");
    if (!in) {
        // No file yet: the new one is written afresh. One that is there but
        // cannot be opened is left alone.
        // Paths are UTF-8; u8path keeps them so on Windows too, where a
        // plain char path would be read in another code page.
        std::error_code ec;
        return std::filesystem::status(std::filesystem::u8path(path), ec).type() ==
               std::filesystem::file_type::not_found;
    }
    bool ok = true;
    char line[64];
    while (fgets(line, sizeof line, in)) {
        size_t len = strlen(line);
        if (len == 0 || line[len - 1] != '\n') {
            // Up to 63 characters fit; a longer line is skipped whole, so
            // that no piece of it is read as a line of its own.
            int ch = fgetc(in);
            if (ch != '\n' && ch != EOF) {
                while ((ch = fgetc(in)) != '\n' && ch != EOF) {
                }
                continue;
            }
        }
        uint32_t key;
        if (parse_trace_line(line, &key) && !trace_insert(key)) {
            ok = false;
            break;
        }
    }
    if (ferror(in)) ok = false;
    fclose(in);
    return ok;
}

struct TraceKeys {
    const uint32_t *keys;
    size_t count;
};

// Binary mode (the temporary file is opened "wb"): the file has the same
// bytes on every system (no carriage return before each line feed on
// Windows), for the translating tool.
static bool write_trace(FILE *out, void *context) {
    const TraceKeys &file = *(const TraceKeys *)context;
    bool ok = fputs(TRACE_HEADER, out) >= 0;
    for (size_t k = 0; ok && k < file.count; k++)
        ok = fprintf(out, "%02X:%04X\n", (unsigned)(file.keys[k] >> 16), (unsigned)(file.keys[k] & 0xFFFF)) > 0;
    return ok;
}

void zivek_shutdown() {
    if (!zivek_trace_set || !zivek_config.trace_path) return;
    const char *path = zivek_config.trace_path;
    if (!merge_trace_file(path)) return;

    // Without a sort buffer the old file is kept as it is rather than
    // replaced by a partial one.
    uint32_t *keys = (uint32_t *)malloc(sizeof(uint32_t) * TRACE_SLOTS);
    if (!keys) return;
    size_t count = 0;
    for (uint32_t slot = 0; slot < TRACE_SLOTS; slot++)
        if (zivek_trace_set[slot]) keys[count++] = zivek_trace_set[slot] & 0x7FFFFFFFu;
    qsort(keys, count, sizeof(uint32_t), compare_trace_keys);

    // The new file is written beside the old one and replaces it only when
    // it is complete, so a failed write keeps the old keys.
    TraceKeys file = {keys, count};
    char err[256];
    zivek_replace_file(path, write_trace, &file, err, sizeof err);
    free(keys);
}

// ---------------------------------------------------------------------------
// Clocks
// ---------------------------------------------------------------------------

double zivek_cpu_clock_hz() { return zivek_cart.region == REGION_PAL ? 1662607.0 : 1789773.0; }

double zivek_frame_rate() { return zivek_cart.region == REGION_PAL ? 50.007 : 60.0988; }

// ---------------------------------------------------------------------------
// Budget handler and interrupt entry
// ---------------------------------------------------------------------------

void cpu_interrupt(ZivekCpu *cpu, uint16_t return_pc, uint16_t vector) {
    uint8_t *ram = zivek_memory.ram;
    ram[0x100 + cpu->s] = (uint8_t)(return_pc >> 8);
    ram[0x100 + (uint8_t)(cpu->s - 1)] = (uint8_t)return_pc;
    ram[0x100 + (uint8_t)(cpu->s - 2)] = pack_status(cpu, false);
    cpu->s = (uint8_t)(cpu->s - 3);
    cpu->i = 1;
    const uint8_t *page = zivek_memory.prg_page[3];
    cpu->pc = (uint16_t)(page[vector & 0x1FFF] | (page[(vector + 1) & 0x1FFF] << 8));
    cpu->cycles += 7;
}

int zivek_yield(ZivekCpu *cpu, uint16_t next_pc) {
    zivek_ppu_catch_up();
    zivek_apu_catch_up();
    cpu->budget = zivek_ppu_next_line_cycle();
    if (cpu->stop) {
        cpu->pc = next_pc;
        return 1;
    }
    if (cpu->nmi_pending) {
        cpu->nmi_pending = 0;
        cpu_interrupt(cpu, next_pc, 0xFFFA);
        return 1;
    }
    if (zivek_apu_irq()) {
        cpu->budget = 0;
        if (!cpu->i) {
            cpu_interrupt(cpu, next_pc, 0xFFFE);
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Memory bus and controllers
// ---------------------------------------------------------------------------

void *zivek_pad_state(size_t *size) {
    *size = sizeof(ZivekPadLatch);
    return &zivek_pad_latch;
}

uint8_t zivek_bus_read(uint16_t address) {
    if (address < 0x4000) {
        zivek_ppu_catch_up();
        return zivek_ppu_read(address);
    }
    if (address == 0x4015) {
        zivek_apu_catch_up();
        return zivek_apu_read_status();
    }
    if (address == 0x4016 || address == 0x4017) {
        int port = address & 1;
        if (zivek_pad_latch.strobe & 1) return (uint8_t)((zivek_pads[port] & 1) | 0x40);
        uint8_t b = zivek_pad_latch.shift[port];
        zivek_pad_latch.shift[port] = (uint8_t)((b >> 1) | 0x80);
        return (uint8_t)((b & 1) | 0x40);
    }
    if (address >= 0x6000 && address < 0x8000) return zivek_memory.wram[address & 0x1FFF];
    return (uint8_t)(address >> 8);
}

void zivek_bus_write(uint16_t address, uint8_t value) {
    if (address < 0x4000) {
        zivek_ppu_catch_up();
        zivek_ppu_write(address, value);
    } else if (address == 0x4014) {
        // The page is read exactly as the CPU would read it, side effects
        // included, before the picture unit catches up and takes it.
        uint8_t page[256];
        uint16_t base = (uint16_t)(value << 8);
        for (int k = 0; k < 256; k++) page[k] = zivek_read((uint16_t)(base + k));
        zivek_ppu_catch_up();
        zivek_ppu_oam_dma(page);
        zivek_cpu.cycles = ((zivek_cpu.cycles + 1) & ~(uint64_t)1) + 513;
    } else if (address == 0x4016) {
        zivek_pad_latch.strobe = value & 1;
        if (value & 1) {
            zivek_pad_latch.shift[0] = zivek_pads[0];
            zivek_pad_latch.shift[1] = zivek_pads[1];
        }
    } else if (address <= 0x4017) {
        zivek_apu_catch_up();
        zivek_apu_write(address, value);
        zivek_cpu.budget = 0;
    } else if (address >= 0x6000 && address < 0x8000) {
        zivek_memory.wram[address & 0x1FFF] = value;
    } else if (address >= 0x8000) {
        zivek_mapper_write(address, value);
    }
}

// ---------------------------------------------------------------------------
// Game hooks
// ---------------------------------------------------------------------------

int zivek_state_marker_index(const char *name) {
    for (int32_t k = 0; k < game_state_marker_count; k++)
        if (strcmp(game_state_markers[k].name, name) == 0) return k;
    return -1;
}

// One bit per address that some marker or patch names, so that the hook
// step costs a single test for the instructions no hook is bound to. The
// tables are constant; the map is built once, by zivek_init.
static uint8_t hook_pc_map[65536 / 8];

static void build_hook_pc_map() {
    memset(hook_pc_map, 0, sizeof hook_pc_map);
    for (int32_t k = 0; k < game_state_marker_count; k++) {
        uint16_t pc = game_state_markers[k].pc;
        hook_pc_map[pc >> 3] |= (uint8_t)(1 << (pc & 7));
    }
    for (int32_t k = 0; k < game_cheat_patch_count; k++) {
        uint16_t pc = game_cheat_patches[k].pc;
        hook_pc_map[pc >> 3] |= (uint8_t)(1 << (pc & 7));
    }
}

int interpret_step() {
    ZivekCpu *cpu = &zivek_cpu;
    uint16_t pc = cpu->pc;
    if (!(hook_pc_map[pc >> 3] & (1 << (pc & 7)))) return cpu_step(cpu);
    int32_t bank = zivek_memory.prg_bank[(pc >> 14) & 1];

    int32_t markers = game_state_marker_count < 32 ? game_state_marker_count : 32;
    for (int32_t k = 0; k < markers; k++) {
        const StateMarker &m = game_state_markers[k];
        if (m.pc == pc && m.bank == bank) zivek_state_marker_bits |= 1u << k;
    }

    for (int32_t k = 0; k < game_cheat_patch_count; k++) {
        const CheatPatch &p = game_cheat_patches[k];
        if (p.pc != pc) continue;
        // A patch naming a cheat beyond the table can never be on.
        if (p.cheat >= ZIVEK_MAX_CHEATS || p.cheat >= game_cheat_count) continue;
        uint8_t value = zivek_cheat_values[p.cheat];
        if (value == 0 || p.bank != bank) continue;

        if (p.kind == PATCH_SET_RAM) {
            uint8_t *ram = zivek_memory.ram;
            bool guarded = p.guard >= 0 && ram[p.ram_addrs[0] & 0x07FF] == (uint8_t)p.guard;
            const CheatDef &def = game_cheats[p.cheat];
            // Only a value that selects one of the cheat's options writes.
            if (!guarded && def.option_values && value <= def.option_count) {
                uint8_t v = def.option_values[value - 1];
                int count = p.ram_count < 4 ? p.ram_count : 4;
                for (int r = 0; r < count; r++) ram[p.ram_addrs[r] & 0x07FF] = v;
            }
            return cpu_step(cpu);
        }
        if (p.kind == PATCH_SKIP) {
            cpu->cycles += p.cycles;
            cpu->pc = (uint16_t)(pc + p.length);
            return 0;
        }
        // Return from subroutine in place of the instruction.
        cpu->cycles += 6;
        uint8_t lo = zivek_memory.ram[0x100 + (uint8_t)(cpu->s + 1)];
        uint8_t hi = zivek_memory.ram[0x100 + (uint8_t)(cpu->s + 2)];
        cpu->s = (uint8_t)(cpu->s + 2);
        cpu->pc = (uint16_t)(((hi << 8) | lo) + 1);
        zivek_budget_check(cpu, cpu->pc);
        return 1;
    }
    return cpu_step(cpu);
}

// ---------------------------------------------------------------------------
// Run loop
// ---------------------------------------------------------------------------

void zivek_init(const ZivekConfig *config) {
    zivek_config = *config;
    zivek_cart.region = config->region;
    memset(&zivek_cpu, 0, sizeof zivek_cpu);
    memset(zivek_memory.ram, 0, sizeof zivek_memory.ram);
    zivek_cpu.s = 0xFD;
    zivek_cpu.i = 1;
    zivek_cpu.cycles = 7;
    zivek_ppu_reset();
    zivek_apu_reset(48000);
    build_hook_pc_map();
    const uint8_t *page = zivek_memory.prg_page[3];
    zivek_cpu.pc = (uint16_t)(page[0x1FFC] | (page[0x1FFD] << 8));
    if (config->trace_path && !zivek_trace_set) {
        // When the set cannot be had the run goes on without a trace.
        zivek_trace_set = (uint32_t *)calloc(TRACE_SLOTS, sizeof(uint32_t));
    }
}

void zivek_request_call(ZivekCallback fn, void *arg) {
    zivek_cpu.stop = 1;
    zivek_cpu.budget = 0;
    zivek_pending_fn = fn;
    zivek_pending_arg = arg;
}

// One instruction with the watch: reports a change of the watched byte
// against the instruction (and its bank) that made it.
static int watch_step() {
    uint16_t index = (uint16_t)(zivek_config.watch & 0x07FF);
    uint8_t before = zivek_memory.ram[index];
    uint16_t pc = zivek_cpu.pc;
    int32_t bank = zivek_memory.prg_bank[(pc >> 14) & 1];
    zivek_stats.interpreted_instructions++;
    int ended = interpret_step();
    uint8_t after = zivek_memory.ram[index];
    if (after != before)
        fprintf(stderr, "watch $%04X: %02X -> %02X by %02X:%04X (frame %llu)\n",
                (unsigned)zivek_config.watch, before, after, (unsigned)bank, pc,
                (unsigned long long)zivek_frame_count());
    return ended;
}

// Interprets one block; returns true when it stopped for the safe point.
static bool interpret_block() {
    zivek_stats.interpreted_blocks++;
    if (zivek_config.watch >= 0) {
        for (;;) {
            if (watch_step()) return false;
            if (zivek_cpu.stop) return true;
        }
    }
    for (;;) {
        zivek_stats.interpreted_instructions++;
        if (interpret_step()) return false;
        if (zivek_cpu.stop) return true;
    }
}

void zivek_run() {
    ZivekCpu *cpu = &zivek_cpu;
    for (;;) {
        if (!cpu->stop && !cpu->quit) {
            bool to_safe_point;
            uint16_t pc = cpu->pc;
            if (zivek_config.interpret) {
                trace_step();
                to_safe_point = interpret_block();
            } else if (pc < 0x8000) {
                to_safe_point = interpret_block();
            } else {
                int w = (pc >> 14) & 1;
                int32_t b = zivek_memory.prg_bank[w];
                BankFunction fn = b >= 0 && b < game_prg_bank_count ? game_bank_functions[b * 2 + w] : nullptr;
                if (fn) {
                    zivek_stats.recompiled_entries++;
                    if (fn(cpu) == BANK_REDISPATCH) continue;
                }
                trace_step();
                to_safe_point = interpret_block();
            }
            if (!to_safe_point) continue;
        }
        // Safe point: between whole instructions, outside every catch-up.
        cpu->stop = 0;
        if (zivek_pending_fn) {
            ZivekCallback fn = zivek_pending_fn;
            zivek_pending_fn = nullptr;
            fn(zivek_pending_arg);
        }
        if (cpu->quit) return;
    }
}
