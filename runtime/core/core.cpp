// Runtime core: the run loop with its pending-call slot and safe point, the
// budget handler with interrupt entry, and the clocks. The game hooks are
// in hooks.cpp, the memory bus in bus.cpp, the trace and the watch in
// diagnostics.cpp.
#include <cstring>

#include "apu/apu.h"
#include "cart/cart.h"
#include "core/clocks.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/game.h"
#include "core/seams.h"
#include "cpu/cpu.h"
#include "cpu/m6502_ops.h"

ZivekCpu zivek_cpu;
ZivekConfig zivek_config;
ZivekStats zivek_stats;
ZivekCallback zivek_pending_fn;
void *zivek_pending_arg;


// ---------------------------------------------------------------------------
// Clocks
// ---------------------------------------------------------------------------

double zivek_cpu_clock_hz() { return cpu_clock_hz(zivek_cart.region); }

double zivek_frame_rate() { return zivek_cart.region == REGION_PAL ? 50.007 : 60.0988; }

// ---------------------------------------------------------------------------
// Budget handler and interrupt entry
// ---------------------------------------------------------------------------

void cpu_interrupt(ZivekCpu *cpu, uint16_t return_pc, uint16_t vector) {
    uint8_t *ram = zivek_memory.ram;
    ram[0x100 + cpu->s] = (uint8_t)(return_pc >> 8);
    ram[0x100 + (uint8_t)(cpu->s - 1)] = (uint8_t)return_pc;
    ram[0x100 + (uint8_t)(cpu->s - 2)] = m6502::pack_status(cpu, false);
    cpu->s = (uint8_t)(cpu->s - 3);
    cpu->i = 1;
    const uint8_t *page = zivek_memory.prg_page[3];
    cpu->pc = (uint16_t)(page[vector & 0x1FFF] | (page[(vector + 1) & 0x1FFF] << 8));
    cpu->cycles += 7;
}

ZivekQuiet zivek_quiet;

// Set when the handler served a stop: its call then ended before the
// interrupt entry that it would have made next, and the safe point makes
// that entry after the pending call (a loaded state says whether it was
// saved so, and zivek_run makes the entry when such a state was loaded
// before it started). So a save or a load leaves no block to run between
// the handler and the NMI or IRQ that the run without it enters there.
static bool yield_unfinished;

// The handler's last steps: a pending NMI, else the IRQ line (the budget
// stays 0 while it is up), entered with `next_pc` as the return address.
// 1 when it wrote `pc`.
static inline int enter_interrupt(ZivekCpu *cpu, uint16_t next_pc, bool irq) {
    if (cpu->nmi_pending) {
        cpu->nmi_pending = 0;
        cpu_interrupt(cpu, next_pc, 0xFFFA);
        return 1;
    }
    if (irq) {
        cpu->budget = 0;
        if (!cpu->i) {
            cpu_interrupt(cpu, next_pc, 0xFFFE);
            return 1;
        }
    }
    return 0;
}

void set_yield_unfinished(bool unfinished) { yield_unfinished = unfinished; }

bool yield_is_unfinished() { return yield_unfinished; }

// The rest of the handler's call that served the stop, at `pc` (where the
// stop left it): the same interrupt entry, before any instruction runs.
// The IRQ line is the sound unit's own, which has not moved since that
// call (a save's catch-up stays below its next event, and a loaded state
// holds the unit as it was saved).
static void finish_yield(ZivekCpu *cpu) {
    yield_unfinished = false;
    enter_interrupt(cpu, cpu->pc, zivek_units.apu_irq());
}

// Most calls come a few cycles after the last one (every block end while
// the IRQ line is up and interrupts are masked) and would find nothing due:
// below the kept bound the catch-ups are left for later, and the budget
// and the IRQ line are those the last full catch-up found, which they still
// are.
static inline int budget_handler(ZivekCpu *cpu, uint16_t next_pc) {
    ZivekQuiet &q = zivek_quiet;
    q.calls++;
    bool irq;
    if (cpu->cycles < q.until) {
        cpu->budget = q.budget;
        irq = q.irq;
        q.owed = cpu->cycles;
    } else {
        q.full++;
        zivek_units.ppu_catch_up();
        zivek_units.apu_catch_up();
        cpu->budget = zivek_units.ppu_next_line_cycle();
        irq = zivek_units.apu_irq();
        q.budget = cpu->budget;
        q.irq = irq;
        q.until = q.ppu_until < q.apu_until ? q.ppu_until : q.apu_until;
    }
    if (cpu->stop) {
        cpu->pc = next_pc;
        yield_unfinished = true;
        return 1;
    }
    return enter_interrupt(cpu, next_pc, irq);
}

int zivek_yield(ZivekCpu *cpu, uint16_t next_pc) {
    if (zivek_seams.yield) [[unlikely]]
        return zivek_seams.yield(cpu, next_pc);
    return budget_handler(cpu, next_pc);
}

int zivek_yield_direct(ZivekCpu *cpu, uint16_t next_pc) { return budget_handler(cpu, next_pc); }

// Before the frame hook (inside a catch-up of the picture unit): the sound
// unit as far as the last handler call would have brought it, and no
// further, so the hook drains the samples it always drained. Between that
// call and now the picture unit has only gone to the VBlank line, never
// through an extra line, so the extra lines' count is that call's.
void quiet_settle_sound() {
    ZivekQuiet &q = zivek_quiet;
    const uint64_t owed = q.owed;
    if (owed == 0 || owed > zivek_cpu.cycles) return;
    q.owed = 0;
    const uint64_t now = zivek_cpu.cycles;
    zivek_cpu.cycles = owed;
    zivek_units.apu_catch_up();
    zivek_cpu.cycles = now;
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
    zivek_quiet = ZivekQuiet{};
    yield_unfinished = false;
    zivek_units.ppu_reset();
    zivek_units.apu_reset(ZIVEK_OUTPUT_RATE);
    build_hook_pc_map();
    const uint8_t *page = zivek_memory.prg_page[3];
    zivek_cpu.pc = (uint16_t)(page[0x1FFC] | (page[0x1FFD] << 8));
    if (config->trace_path) trace_start();
}

void zivek_request_call(ZivekCallback fn, void *arg) {
    zivek_cpu.stop = 1;
    zivek_cpu.budget = 0;
    zivek_pending_fn = fn;
    zivek_pending_arg = arg;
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
    // A state loaded before the run, saved where the handler served a stop.
    if (yield_unfinished && !cpu->stop && !cpu->quit) finish_yield(cpu);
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
                int w = zivek_bank_window(pc);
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
        if (yield_unfinished) finish_yield(cpu);
    }
}
