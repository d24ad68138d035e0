// Private interfaces between the runtime's own modules. Nothing outside
// runtime/ (and the runtime's tests) includes this.
#pragma once

#include <cstdint>

#include "bank_contract/quiet.h"
#include "cart/cart.h"
#include "core/core.h"
#include "core/seams.h"

// Hook step (hooks.cpp): markers and cheat patches, then cpu_step.
int interpret_step();
// The map of the addresses some marker or patch names; zivek_init builds
// it from the game config.
void build_hook_pc_map();

// Diagnostics (diagnostics.cpp). The trace set, null unless a trace file
// was asked for; trace_start allocates it (the run goes on without a trace
// when it cannot be had).
extern uint32_t *zivek_trace_set;
void trace_start();
// Adds the block entry at pc, under the bank that holds it, to the set.
void trace_record(uint16_t pc);
// The interpreter's trace step before a block: entries at $8000 and above.
inline void trace_step() {
    uint16_t pc = zivek_cpu.pc;
    if (zivek_trace_set && zivek_in_prg(pc)) trace_record(pc);
}
// One instruction under the watch (interpret_step, counted): reports a
// change of the watched byte against the instruction and bank that made it.
int watch_step();

// The units' side of the budget handler's quiet-check cache
// (bank_contract/quiet.h). A unit keeps its entry (the CPU cycle count
// below which a catch-up of it would reach nothing anyone sees) after its
// own catch-up, and forgets it whenever its record changes otherwise.
inline void quiet_keep_ppu(uint64_t until) { zivek_quiet.ppu_until = until; }
inline void quiet_keep_apu(uint64_t until) { zivek_quiet.apu_until = until; }
inline void quiet_forget_ppu() {
    zivek_quiet.ppu_until = 0;
    zivek_quiet.until = 0;
}
inline void quiet_forget_apu() {
    zivek_quiet.apu_until = 0;
    zivek_quiet.until = 0;
    zivek_quiet.owed = 0;
}
// The sound unit caught up to the last handler call that left it behind
// (core.cpp); the picture unit calls it right before the frame hook.
void quiet_settle_sound();

// Whether the budget handler's last call served a stop and still owes the
// interrupt entry it would have made then (core.cpp): the safe point makes
// it after the pending call. A state load sets it from the state.
void set_yield_unfinished(bool unfinished);
bool yield_is_unfinished();

// Interrupt entry (core.cpp): pushes the return address and status, takes
// the vector through the page at $E000 and charges 7 cycles.
void cpu_interrupt(ZivekCpu *cpu, uint16_t return_pc, uint16_t vector);
